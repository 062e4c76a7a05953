#pragma once
// A streaming XML reader on expat for files of any size: it reports each element's start and, at its end,
// the element's local name and text, then forgets it. A document type declaration is refused, so no
// entity can be declared, let alone expanded.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace qv::file_importer {

// Malformed XML, a refused declaration, or a file that cannot be read; the text names the cause.
class XmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct XmlElementEnd {
    std::string_view name;  // local name, namespace dropped, as written
    // The text before the element's first child (all of its text when it has none), at most the
    // stream's text cap; `text_cut` tells that more followed.
    std::string_view text;
    bool text_cut = false;
    bool has_children = false;
    std::size_t depth = 0;  // the root element is at depth 1
};

struct XmlHandlers {
    std::function<void(std::string_view name, std::size_t depth)> on_start;  // may be empty
    std::function<void(const XmlElementEnd&)> on_end;                         // may be empty
};

// Streams the file in blocks. Handlers run as the elements arrive, so a document that breaks off has
// reported everything before the fault when XmlError is thrown. An exception from a handler stops the
// parse and reaches the caller unchanged.
void stream_xml_file(const std::filesystem::path& path, const XmlHandlers& handlers,
                     std::size_t text_cap = 1u << 20);
void stream_xml(std::string_view document, const XmlHandlers& handlers, std::size_t text_cap = 1u << 20);

}  // namespace qv::file_importer
