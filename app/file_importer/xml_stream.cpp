/*
 * Drives expat over a file or an in-memory document in 64 KiB blocks and keeps a stack of the open
 * elements, handing XmlHandlers each start and, at each end, the element's local name with the
 * text it held before its first child. ElementStream owns the parser, and expat's C callbacks
 * reach it through the user-data pointer. An exception from a handler is caught inside the
 * callback, the parser is stopped, and feed rethrows it once XML_Parse has returned. Doctype and
 * entity declarations stop the parse with a refusal that feed turns into XmlError. A stream must
 * get its blocks in order, then one final empty feed.
 */
#include "app/file_importer/xml_stream.h"

#include <expat.h>

#include <exception>
#include <fstream>
#include <string>
#include <vector>

namespace qv::file_importer {

namespace {

std::string_view local_name(const XML_Char* name) {
    std::string_view n(name);
    const auto bar = n.rfind('|');
    return bar == std::string_view::npos ? n : n.substr(bar + 1);
}

class ElementStream {
public:
    // handlers_ holds a reference, so the XmlHandlers must outlive the stream.
    ElementStream(const XmlHandlers& handlers, std::size_t text_cap)
        : handlers_(handlers), text_cap_(text_cap), parser_(XML_ParserCreateNS(nullptr, '|')) {
        if (parser_ == nullptr) throw XmlError("cannot create an XML parser");
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &ElementStream::on_start, &ElementStream::on_end);
        XML_SetCharacterDataHandler(parser_, &ElementStream::on_text);
        XML_SetStartDoctypeDeclHandler(parser_, &ElementStream::on_doctype);
        XML_SetEntityDeclHandler(parser_, &ElementStream::on_entity);
    }
    ~ElementStream() { XML_ParserFree(parser_); }
    ElementStream(const ElementStream&) = delete;
    ElementStream& operator=(const ElementStream&) = delete;

    // The order of the checks matters: a parser stopped by guard or refuse also returns a failing
    // status, so a handler's exception and then a refusal are reported before expat's own error,
    // which would only say that parsing was aborted.
    void feed(std::string_view block, bool final) {
        const auto status =
            XML_Parse(parser_, block.data(), static_cast<int>(block.size()), final ? XML_TRUE : XML_FALSE);
        if (failure_) std::rethrow_exception(failure_);
        if (!refusal_.empty()) throw XmlError(refusal_);
        if (status != XML_STATUS_OK) {
            throw XmlError(std::string(XML_ErrorString(XML_GetErrorCode(parser_))) + " at line " +
                           std::to_string(XML_GetCurrentLineNumber(parser_)));
        }
    }

private:
    // One entry per open element; text gathers character data until the first child starts, and
    // cut marks that text_cap bytes were reached and the rest was dropped.
    struct Frame {
        std::string name;
        std::string text;
        bool cut = false;
        bool has_children = false;
    };

    // Once a failure or refusal is recorded, every later callback does nothing, so no handler runs
    // after the first fault even if expat still delivers events before it stops.
    template <typename Fn>
    void guard(Fn&& fn) {
        if (failure_ || !refusal_.empty()) return;
        try {
            fn();
        } catch (...) {  // exceptions must not cross expat's C frames
            failure_ = std::current_exception();
            XML_StopParser(parser_, XML_FALSE);
        }
    }
    void refuse(const char* why) {
        refusal_ = why;
        XML_StopParser(parser_, XML_FALSE);
    }

    // The parent is marked as having children before the new frame is pushed, which ends the
    // collection of the parent's text; the depth passed is the stack size after the push, so the
    // root is 1.
    static void on_start(void* self, const XML_Char* name, const XML_Char**) {
        auto* s = static_cast<ElementStream*>(self);
        s->guard([&] {
            if (!s->stack_.empty()) s->stack_.back().has_children = true;
            s->stack_.push_back({std::string(local_name(name)), {}, false, false});
            if (s->handlers_.on_start) s->handlers_.on_start(s->stack_.back().name, s->stack_.size());
        });
    }
    // The name and text views in XmlElementEnd point into the frame, which is popped only after
    // the handler returns; they are valid only during that call.
    static void on_end(void* self, const XML_Char*) {
        auto* s = static_cast<ElementStream*>(self);
        s->guard([&] {
            if (s->stack_.empty()) return;
            const Frame& f = s->stack_.back();
            if (s->handlers_.on_end) s->handlers_.on_end({f.name, f.text, f.cut, f.has_children, s->stack_.size()});
            s->stack_.pop_back();
        });
    }
    // expat may split one run of text over several calls, so pieces are appended. With a cap of
    // 10, 8 bytes held and a piece of 5, only 2 bytes are appended and cut is set, after which the
    // element's text is ignored.
    static void on_text(void* self, const XML_Char* data, int length) {
        auto* s = static_cast<ElementStream*>(self);
        if (s->stack_.empty()) return;
        Frame& f = s->stack_.back();
        if (f.has_children || f.cut) return;  // only the text before the first child
        const auto size = static_cast<std::size_t>(length);
        if (f.text.size() + size > s->text_cap_) {
            f.text.append(data, s->text_cap_ - f.text.size());
            f.cut = true;
        } else {
            f.text.append(data, size);
        }
    }
    // Stopping at the start of the declaration means nothing inside a DTD is processed, so no
    // entity is ever defined.
    static void on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<ElementStream*>(self)->refuse("document type declarations are not accepted");
    }
    static void on_entity(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                          const XML_Char*, const XML_Char*) {
        static_cast<ElementStream*>(self)->refuse("entity declarations are not accepted");
    }

    const XmlHandlers& handlers_;
    std::size_t text_cap_;
    XML_Parser parser_;
    std::vector<Frame> stack_;
    std::exception_ptr failure_;
    std::string refusal_;
};

}  // namespace

// A short last read sets eof, which ends the loop, but its gcount bytes are still fed first; bad()
// is checked after each block so a read failure is not mistaken for the end of the file.
void stream_xml_file(const std::filesystem::path& path, const XmlHandlers& handlers, std::size_t text_cap) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw XmlError("cannot open " + path.string());
    ElementStream stream(handlers, text_cap);
    std::vector<char> block(1u << 16);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got > 0) stream.feed(std::string_view(block.data(), got), false);
        if (in.bad()) throw XmlError("read error in " + path.string());
    }
    // The final empty feed tells expat the document is over, so an element left open or an empty
    // file raises XmlError here.
    stream.feed({}, true);
}

// An empty document gets only the final feed, which expat rejects because no element was found.
void stream_xml(std::string_view document, const XmlHandlers& handlers, std::size_t text_cap) {
    ElementStream stream(handlers, text_cap);
    constexpr std::size_t kBlock = 1u << 16;
    for (std::size_t at = 0; at < document.size(); at += kBlock) stream.feed(document.substr(at, kBlock), false);
    stream.feed({}, true);
}

}  // namespace qv::file_importer
