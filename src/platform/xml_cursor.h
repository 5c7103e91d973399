#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

// A cursor over an XML document that searches forward only: FindElem looks for the next
// sibling of a name after the element found last on the current level, so an element that
// stands before the last one found is not seen again until ResetMainPos. Bytes pass through
// untouched (GBK text stays GBK), and element names compare with case.
class XmlCursor {
public:
    XmlCursor();

    // Parses a document; false when it is not well-formed. The cursor then stands before
    // the root element.
    bool SetDoc(std::string_view text);
    // Starts an empty document.
    void NewDoc();

    // Next element after the current one on this level; an empty name matches any element.
    bool FindElem(std::string_view name = {});
    // Next child of the current element after the current child.
    bool FindChildElem(std::string_view name = {});
    // Steps into the current element: its children become the level searched.
    bool IntoElem();
    // Steps back out: the element we were in becomes the current one again.
    bool OutOfElem();
    // Back before the first element of the current level.
    void ResetMainPos();
    void ResetChildPos();

    bool HasElem() const { return static_cast<bool>(m_main); }
    std::string GetTagName() const;
    std::string GetData() const;
    std::string GetChildData() const;
    std::string GetAttrib(std::string_view name) const;
    // An attribute of the current child.
    std::string GetChildAttrib(std::string_view name) const;
    // How many children of the current element have this name (any name when empty).
    size_t CountChildElems(std::string_view name = {}) const;
    bool HasAttrib(std::string_view name) const;

    // Writing: sets an attribute of the current element; adds an element after the last one
    // of this level (the added one becomes current); adds a child of the current element.
    bool SetAttrib(std::string_view name, std::string_view value);
    bool AddElem(std::string_view name, std::string_view data = {});
    bool AddChildElem(std::string_view name, std::string_view data = {});

    // The whole document as text (no byte-order mark; bytes as parsed).
    std::string GetDoc() const;

    // What the parsed document held besides its elements, for callers that refuse some
    // documents: whether it had a document type declaration (its entities are never expanded;
    // the declaration itself is not kept in the tree), the encoding its XML declaration names
    // (empty when none), and how deeply its elements nest (the root alone is 1).
    bool HadDoctype() const { return m_hadDoctype; }
    std::string DeclaredEncoding() const;
    int Depth() const;
    // Where the current element's name starts in the text given to SetDoc (just after its
    // '<'); npos when there is no current element or the document was not parsed from text.
    size_t ElemNameOffset() const;

    pugi::xml_document& Document() { return *m_doc; }

private:
    std::unique_ptr<pugi::xml_document> m_doc;
    pugi::xml_node m_parent; // the level being searched
    pugi::xml_node m_main;   // current element on that level, null before the first
    pugi::xml_node m_child;  // current child of m_main
    bool m_hadDoctype = false;
};

// `text` with the attribute `name` of the start tag whose name begins at `nameOffset` set to
// `value`, every other byte as it stands: a value already there is replaced inside its quotes,
// else the attribute is added after the tag name. The value is escaped so that a reader gets
// exactly `value` back. Nothing when no well-formed start tag stands there.
std::optional<std::string> SetAttribInText(std::string_view text, size_t nameOffset,
                                           std::string_view name, std::string_view value);

// Whether each XML declaration of `doc`, parsed from `text`, ends at its own "?>". pugixml
// also ends one at an earlier "/>", and then takes that "?>" for the end of whatever start tag
// it falls in, where the text has none: a reader of the text would see another document.
bool DeclarationsEndAsWritten(const pugi::xml_document& doc, std::string_view text);

// `raw` (element text or an attribute value as written) with its character references and the
// five predefined entities decoded into GBK, every other byte as it stands. The program reads
// every XML text as GBK, so a reference must not become UTF-8 bytes in the middle of it. A
// reference that is not well-formed stays as written; a referenced character GBK cannot hold
// (or no character at all) becomes "?" and is counted in `unmapped`.
std::string DecodeGbkReferences(std::string_view raw, size_t& unmapped);

// Parses `text` into `doc` as a GBK document: every byte passes through untouched, and the
// references in texts and attribute values are decoded by DecodeGbkReferences, with one
// diagnostic line for the document when any character had to become "?". `options` are
// pugixml's; its own decoding of references is never used. False when pugixml refuses the
// text or a declaration does not end as written (DeclarationsEndAsWritten).
bool LoadGbkDocument(pugi::xml_document& doc, std::string_view text, unsigned options);

// For a reader that walks a large document and reads few of its values: LoadGbkDocument with
// the references left as written, each value then decoded by DecodeGbkValue as it is read
// (once: it decodes where the value stands), and EndGbkDocument for the diagnostic line.
bool LoadGbkDocumentUndecoded(pugi::xml_document& doc, std::string_view text, unsigned options);
const char* DecodeGbkValue(const char* value, size_t& unmapped);
void EndGbkDocument(size_t unmapped);

// Compares two ASCII names without regard to case.
bool EqualsNoCase(std::string_view a, std::string_view b);
