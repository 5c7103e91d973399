/*
 * Starts a file in the way that suits its kind. ShellOpenPath asks LaunchKindOf for the kind, then
 * gives desktop entries and documents to GIO and executables to a detached QProcess. A failure is
 * logged where it happens and comes back as false.
 */
#include "platform/shell_open.h"

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

// GIO before Qt: its headers use names that Qt's keywords would replace.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <QProcess>
#include <QString>

#include "platform/diag_log.h"

namespace {

// The three deleters let unique_ptr release GLib objects, errors and strings, each with its own
// function. unique_ptr skips them for null, so they need no check.
struct GObjectUnref {
    void operator()(void* p) const { g_object_unref(p); }
};
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GFree {
    void operator()(char* p) const { g_free(p); }
};

// The text must be longer than the suffix, which also keeps the subtraction from wrapping:
// "a.desktop" (9 against 8 characters) is compared from offset 1, while ".desktop" alone gives
// false.
bool EndsWith(const std::string& text, const char* suffix)
{
    const std::string s(suffix);
    return text.size() > s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

bool LaunchDesktopEntry(const std::string& path)
{
    // GIO reads the entry and builds the command from its Exec line by the desktop's rules.
    std::unique_ptr<GDesktopAppInfo, GObjectUnref> info(g_desktop_app_info_new_from_filename(path.c_str()));
    if (!info) {
        DiagLogf("not a desktop entry that can be launched: %s", path.c_str());
        return false;
    }
    // GLib wants the error pointer null before a call and hands over ownership of what it puts
    // there, so `raw` goes into a unique_ptr right after.
    GError* raw = nullptr;
    const bool ok = g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, &raw) != FALSE;
    std::unique_ptr<GError, GErrorFree> error(raw);
    if (!ok)
        DiagLogf("desktop entry %s did not start: %s", path.c_str(), error ? error->message : "?");
    return ok;
}

bool OpenDocument(const std::string& path)
{
    GError* raw = nullptr;
    // GLib builds addresses from absolute paths only, so a relative path ends here with an error.
    std::unique_ptr<char, GFree> uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
    std::unique_ptr<GError, GErrorFree> error(raw);
    if (!uri) {
        DiagLogf("no address for %s: %s", path.c_str(), error ? error->message : "?");
        return false;
    }
    raw = nullptr;
    const bool ok = g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw) != FALSE;
    error.reset(raw);
    if (!ok)
        DiagLogf("no application opened %s: %s", path.c_str(), error ? error->message : "?");
    return ok;
}

} // namespace

// The order matters: a desktop entry may carry the execute bit and must still go to GIO rather
// than be run as a program. stat() follows links, so a link is judged by its target and a broken
// one is Missing.
LaunchKind LaunchKindOf(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return LaunchKind::Missing;
    if (EndsWith(path, ".desktop"))
        return LaunchKind::DesktopEntry;
    if (S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0)
        return LaunchKind::Executable;
    return LaunchKind::Document;
}

bool ShellOpenPath(const std::string& path)
{
    switch (LaunchKindOf(path)) {
    case LaunchKind::Missing:
        DiagLogf("nothing to start at %s", path.c_str());
        return false;
    case LaunchKind::DesktopEntry: return LaunchDesktopEntry(path);
    case LaunchKind::Executable: {
        // The path is the program itself: no shell sees it, so no character in it has a meaning.
        const bool ok = QProcess::startDetached(QString::fromStdString(path), {});
        if (!ok)
            DiagLogf("%s did not start", path.c_str());
        return ok;
    }
    case LaunchKind::Document: return OpenDocument(path);
    }
    // Each enumerator returns above; this covers a value outside the enum.
    return false;
}
