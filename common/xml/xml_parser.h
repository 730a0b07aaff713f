#pragma once
// The XML tag tree: elements with a narrow (UTF-8) name, attributes sorted by name with wide
// values, text, and owned children in document order. A document is read from XML text
// (UTF-8) or from the binary form that starts with "BXML" (docs/formats.md), and written as
// UTF-8 XML text or in the binary form.
//
// Text model: an element's text before its first child is its own text; the text after a
// child, up to the next child or the end tag, is that child's tail. Whitespace-only text
// between child elements is layout, not content: the parser drops it, and the indenting
// writer adds it. An element without children keeps whitespace-only text.
//
// The parser takes no DOCTYPE, hence no entity declarations, no entity expansion beyond the
// five predefined entities and character references, and nothing external.
#include "common/error.h"
#include "common/file_object.h"
#include "common/memory_file.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace xml_parser {

class tag {
public:
    using attribute_map = std::map<std::string, std::u16string>;
    using child_list = std::vector<std::unique_ptr<tag>>;

    explicit tag(std::string name);
    ~tag();
    tag(const tag&) = delete;
    tag& operator=(const tag&) = delete;

    const std::string& name() const noexcept { return m_name; }
    void set_name(std::string name) { m_name = std::move(name); }
    tag* parent() const noexcept { return m_parent; }

    // Attributes.
    const attribute_map& attributes() const noexcept { return m_attributes; }
    bool has_attribute(const std::string& name) const;
    // The value narrowed to the low byte of each code unit, or the default.
    std::string get_attribute(const std::string& name, const std::string& fallback = std::string()) const;
    std::u16string get_wide_attribute(const std::string& name, const std::u16string& fallback = std::u16string()) const;
    // The value read as an unsigned decimal number, or the default when the attribute is
    // absent or not a number.
    uint64_t get_int_attribute(const std::string& name, uint64_t fallback = 0) const;
    // The value widened byte by byte.
    void set_attribute(const std::string& name, const std::string& value);
    void set_wide_attribute(const std::string& name, const std::u16string& value);
    void set_uint_attribute(const std::string& name, uint32_t value);
    bool remove_attribute(const std::string& name);

    // Text. get_text gives all of the element's own text: its text and the tails of its
    // children, in order. set_text replaces all of it by one text before the first child.
    std::u16string get_text() const;
    void set_text(const std::u16string& text);
    void set_text(std::u16string&& text);
    // The text before the first child alone, when it is held in UTF-16 (as every text is
    // but an ASCII one, below, which leaves this empty).
    const std::u16string& leading_text() const noexcept { return m_text; }
    void set_leading_text(const std::u16string& text);
    void set_leading_text(std::u16string&& text) noexcept;

    // A text held as ASCII: the text before the first child kept as its bytes, each byte
    // the code unit of its value, so that a long text of ASCII alone (Base64 above all)
    // goes between its maker or reader and the XML text without a UTF-16 copy. Only a
    // holder that asks for it has one: set_ascii_text, set_base64_text, or a parse with
    // parse_options::ascii_texts. get_text, equals, clone and both writers read the text
    // either way; leading_text is empty while it is held so. A byte above 0x7F is a
    // character that XML text cannot carry: the writers refuse it as they refuse a lone
    // surrogate. Both setters replace all of the element's text, as set_text does.
    void set_ascii_text(std::string text);
    // The text before the first child as its bytes when it is held as ASCII, else null.
    const std::string* ascii_text() const noexcept { return m_ascii ? &m_ascii->text : nullptr; }
    // Whether that text is known to be written as it stands, with no character to escape
    // or refuse (as Base64 is), so that the writer copies it without looking.
    bool ascii_text_is_plain() const noexcept { return m_ascii && m_ascii->plain; }
    const std::u16string& tail() const noexcept { return m_tail; }
    void set_tail(const std::u16string& tail) { m_tail = tail; }
    void set_tail(std::u16string&& tail) noexcept { m_tail = std::move(tail); }

    // The text as the standard Base64 of the memory file's whole content, or of `size`
    // bytes at `data`, held as ASCII.
    void set_base64_text(const Common::MemoryFile& file);
    void set_base64_text(const void* data, size_t size);
    // A new memory file with the Base64-decoded text, positioned at its start; null when
    // the text is not Base64 or decodes to no bytes.
    boost::shared_ptr<Common::MemoryFile> get_base64_data() const;

    // Children.
    const child_list& children() const noexcept { return m_children; }
    size_t child_count() const noexcept { return m_children.size(); }
    tag* child(size_t index) const { return index < m_children.size() ? m_children[index].get() : nullptr; }
    tag* find_child(const std::string& name) const;
    // Inserts before the child at `position` (at the end when it is past the last) and
    // becomes the child's parent; answers the child.
    tag* insert_child(size_t position, std::unique_ptr<tag> child);
    tag* append_child(std::unique_ptr<tag> child);
    tag* add_child(const std::string& name);
    // Takes a child out of the tree; its tail joins the text before it, so the parent's
    // text reads on as before without the child. Null when it is not a child of this one.
    std::unique_ptr<tag> detach(tag* child);

    // A deep copy without a parent (the tail is not copied).
    std::unique_ptr<tag> clone() const;

    // Same name, attributes, text, tails and children.
    bool equals(const tag& other) const;

private:
    std::string m_name;
    attribute_map m_attributes;
    // The leading text: in m_text, or in m_ascii when it is held as ASCII (m_text then
    // empty). Behind a pointer, so that the elements of other trees stay their size.
    struct ascii_form {
        std::string text;
        bool plain;
    };
    std::u16string m_text;
    std::unique_ptr<ascii_form> m_ascii;
    std::u16string m_tail;
    child_list m_children;
    tag* m_parent = nullptr;
};

// Where and why a document was refused.
struct parse_error {
    int line = 0;    // 1-based; 0 when the position does not apply (binary form)
    int column = 0;  // 1-based, in bytes
    std::string message;
    // The file layer's code: 0x4000d (Common::FileError::kCorrupt) for a document that is
    // not one, 0x40006 (kOutOfMemory) for one beyond the size cap or the parse budget, the
    // file's own for a file that cannot be read.
    uint32_t code = 0;

    // The refusal as an error of the file layer: the code with its catalogue text (where
    // the catalogue is loaded, else the message), the message as parameter "reason", and
    // "line" and "column" where they apply.
    Common::Error to_error(uint64_t site) const;
};

// The largest document the parser reads, and the deepest nesting it accepts.
constexpr size_t kMaxDocumentSize = 64u << 20;
constexpr size_t kMaxDepth = 512;

// What one parse may build. A document that needs more is refused as soon as the parse
// sees it (0x40006), and what was built is freed. The defaults admit the largest documents
// the agent writes itself with room to spare; a caller that knows its documents are small
// lowers them.
struct parse_options {
    // Elements, attributes and texts (an element's own text, a child's tail) together.
    size_t max_nodes = 4u << 20;
    // Bytes of memory: the tree's, and the text reader's own working copy while it reads.
    // A page of log rows as large as a packet may be needs up to about 850 MiB.
    size_t max_bytes = 1u << 30;
    // An element's text before its first child that is one run of ASCII characters which
    // XML text carries as they stand (no reference, no line end, no CDATA) is held as ASCII
    // (tag::ascii_text) instead of in UTF-16. For a holder that reads such texts that way;
    // the budget counts them as it counts the others.
    bool ascii_texts = false;
};

// Parses XML text or the binary form, chosen by the first bytes. On success the new tree
// replaces the one `root` held; on failure `root` is left as it was.
bool parse(std::unique_ptr<tag>& root, const void* data, size_t size, parse_error* error = nullptr);
bool parse(std::unique_ptr<tag>& root, const void* data, size_t size, const parse_options& options,
           parse_error* error = nullptr);
// The same, with the bytes themselves as the parse's working buffer instead of a copy of
// them, for a caller that owns the bytes and reads them no more: they hold no document
// afterwards, whatever the outcome. The byte behind them, data[size], must be there and
// writable too: the parse lends it as the end of the text and gives it back as it was.
// The tree, every refusal with its position, and what the budget admits are those of
// parse.
bool parse_in_place(std::unique_ptr<tag>& root, void* data, size_t size, parse_error* error = nullptr);
bool parse_in_place(std::unique_ptr<tag>& root, void* data, size_t size, const parse_options& options,
                    parse_error* error = nullptr);
// Reads the file to its end first (at most kMaxDocumentSize bytes). A read failure is the
// file's and is reported as a parse failure too.
bool parse(std::unique_ptr<tag>& root, i_file& file, parse_error* error = nullptr);
bool parse(std::unique_ptr<tag>& root, i_file& file, const parse_options& options, parse_error* error = nullptr);
bool parse(std::unique_ptr<tag>& root, i_file& file, int& line, int& column);
// The tree of a document, or null.
std::unique_ptr<tag> parse(i_file& file, parse_error* error = nullptr);

// Options of write.
enum write_flags : unsigned {
    write_indent = 1,          // one element per line, two blanks per level, CR LF line ends
    write_bom = 2,             // the UTF-8 byte-order mark EF BB BF first
    write_no_declaration = 4,  // no <?xml version="1.0" encoding="UTF-8" ?> and CR LF
};

// Writes the tree as UTF-8 XML text, ending with CR LF. A tree that no XML text can carry
// (a bad name, a character XML does not allow) gives 0x40007 and nothing is written; write
// failures are recorded in the file (0x40004), not returned.
Common::Error write(const tag& root, o_file& file, unsigned flags);
// The same into bytes: what `out` held is replaced.
Common::Error write(const tag& root, std::string& out, unsigned flags);
Common::Error write(const tag& root, std::vector<uint8_t>& out, unsigned flags);

// The binary form (docs/formats.md).
Common::Error write_binary(const tag& root, o_file& file);
Common::Error write_binary(const tag& root, std::vector<uint8_t>& out);

// Whether bytes start like the binary form.
bool is_binary(const void* data, size_t size);

// Whether XML text can carry the text as it is (as an attribute value or character data):
// every code unit pairs correctly and every character is one XML allows.
bool is_xml_text(const std::u16string& text);

// Whether the text (UTF-8) can be an element or attribute name as it is.
bool is_xml_name(const std::string& name);

}  // namespace xml_parser
