#include "ui/web/input_filter.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace {

// The modifier flags a mouse move reports along with the buttons.
constexpr Qt::KeyboardModifiers kMouseFlagModifiers = Qt::ShiftModifier | Qt::ControlModifier;

bool IsMouseButtonEvent(QEvent::Type t)
{
    return t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease
        || t == QEvent::MouseButtonDblClick;
}

// A character the keyboard helper can take: printable, not produced with Alt or Meta, and
// not Esc or Enter. Control characters (Backspace, Tab) only edit or move on the page.
bool IsTypedCharacter(const BrowserInput& in)
{
    if (in.text.isEmpty() || in.key == Qt::Key_Escape || in.key == Qt::Key_Return
        || in.key == Qt::Key_Enter)
        return false;
    if (in.modifiers & (Qt::AltModifier | Qt::MetaModifier))
        return false;
    for (const QChar c : in.text) {
        if (!c.isPrint())
            return false;
    }
    return true;
}

// Ctrl+S and Ctrl+P: the main window's accelerators that save and print the page.
bool IsFrameAccelerator(const BrowserInput& in)
{
    const Qt::KeyboardModifiers mods = in.modifiers & ~Qt::KeypadModifier;
    return mods == Qt::ControlModifier && (in.key == Qt::Key_S || in.key == Qt::Key_P);
}

} // namespace

BrowserInput DescribeInput(const QEvent& event)
{
    BrowserInput in;
    in.type = event.type();
    switch (event.type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride: {
        const auto& k = static_cast<const QKeyEvent&>(event);
        in.key = k.key();
        in.modifiers = k.modifiers();
        in.text = k.text();
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        const auto& m = static_cast<const QMouseEvent&>(event);
        in.modifiers = m.modifiers();
        in.button = m.button();
        in.buttons = m.buttons();
        break;
    }
    default: break;
    }
    return in;
}

InputVerdict DecideBrowserInput(const BrowserInput& in)
{
    switch (in.type) {
    case QEvent::ShortcutOverride:
        // Left to the window's shortcuts: the page never sees them, as the key press that
        // follows when no shortcut took the key is dropped below.
        if (IsFrameAccelerator(in))
            return InputVerdict::Pass;
        // Taken here so that no shortcut of the program fires either; the key press that
        // follows is then dropped.
        if ((in.modifiers & Qt::ControlModifier) || in.key == Qt::Key_F5)
            return InputVerdict::Drop;
        return InputVerdict::Pass;
    case QEvent::KeyPress:
        if ((in.modifiers & Qt::ControlModifier) || in.key == Qt::Key_F5)
            return InputVerdict::Drop;
        return IsTypedCharacter(in) ? InputVerdict::TypedCharacter : InputVerdict::Pass;
    case QEvent::ContextMenu:
        return InputVerdict::Drop;
    case QEvent::MouseMove:
        if (in.buttons != Qt::NoButton || (in.modifiers & kMouseFlagModifiers))
            return InputVerdict::Drop;
        return InputVerdict::Pass;
    default: break;
    }
    if (IsMouseButtonEvent(in.type)) {
        // The release goes too: a lone release must not open a menu where menus open on it.
        if (in.button == Qt::RightButton)
            return InputVerdict::Drop;
        if (in.type == QEvent::MouseButtonPress && in.button == Qt::LeftButton
            && (in.modifiers & (Qt::ShiftModifier | Qt::ControlModifier)))
            return InputVerdict::Drop;
    }
    return InputVerdict::Pass;
}
