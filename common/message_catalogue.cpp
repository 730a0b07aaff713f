/*
 * Checks a packed image of numbered UTF-16 texts and publishes it as a whole to readers that take
 * no lock. Load builds a complete Loaded from the image and only then makes it current through
 * g_current, so a refused image leaves the catalogue in use as it was. Lookups by number index the
 * table of starts, while the way back from a pointer to its number searches a sorted copy of that
 * table. BuildImage writes the layout that Load reads.
 */
#include "common/message_catalogue.h"

#include "common/bytes.h"
#include "common/text.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace Common {

namespace {

struct Loaded {
    std::u16string data;           // all texts, each with its terminating zero
    std::vector<uint32_t> starts;  // unit index of each text in data
    // (start, number) sorted by start, the first number of a shared start first
    std::vector<std::pair<uint32_t, uint32_t>> byStart;
};

// Made with new and never deleted, so it stays usable while static objects are being destroyed.
std::mutex& LoadLock()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

// Catalogues stay alive for the life of the process: callers hold raw pointers into them.
std::vector<std::unique_ptr<Loaded>>& Retired()
{
    static auto* v = new std::vector<std::unique_ptr<Loaded>>;
    return *v;
}

// Null until a Load succeeds. Load's release store pairs with the readers' acquire loads: whoever
// sees the pointer also sees the finished tables behind it.
std::atomic<const Loaded*> g_current{nullptr};

Error CatalogueError(const char* why)
{
    return Error(0, ErrorCode::kCatalogueInvalid, (std::string("message catalogue: ") + why).c_str());
}

}  // namespace

Error MessageCatalogue::Load(const uint8_t* image, size_t size, uint32_t expectedCount)
{
    ByteReader in(image, size);
    uint32_t count = 0, dataSize = 0;
    if (!image || !in.U32(count) || !in.U32(dataSize))
        return CatalogueError("truncated header");
    if (count != expectedCount) {
        std::string why = "holds " + std::to_string(count) + " texts, expected " + std::to_string(expectedCount);
        return CatalogueError(why.c_str());
    }
    // Checked before the table is allocated, so a forged or damaged count cannot ask for a huge
    // vector; it also ensures that each read below finds its four bytes.
    if (count > in.Remaining() / 4)
        return CatalogueError("offset table runs past the end");
    std::vector<uint32_t> offsets(count);
    for (auto& o : offsets)
        in.U32(o);
    if (dataSize != in.Remaining() || dataSize % 2 != 0)
        return CatalogueError("data size does not match the image");
    auto loaded = std::make_unique<Loaded>();
    if (!in.Utf16(dataSize / 2, loaded->data))
        return CatalogueError("truncated data");
    loaded->starts.reserve(count);
    for (uint32_t off : offsets) {
        // Offsets count bytes while starts count UTF-16 units: offset 4 becomes start 2. An odd
        // offset would point into the middle of a unit.
        if (off % 2 != 0 || off >= dataSize)
            return CatalogueError("text offset outside the data");
        uint32_t start = off / 2;
        // Text hands out bare pointers, so each text must end inside the data.
        if (loaded->data.find(u'\0', start) == std::u16string::npos)
            return CatalogueError("text without terminating zero");
        loaded->starts.push_back(start);
    }
    loaded->byStart.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        loaded->byStart.emplace_back(loaded->starts[i], i);
    std::sort(loaded->byStart.begin(), loaded->byStart.end());
    std::lock_guard<std::mutex> lock(LoadLock());
    g_current.store(loaded.get(), std::memory_order_release);
    Retired().push_back(std::move(loaded));
    return Error();
}

bool MessageCatalogue::IsLoaded() noexcept { return g_current.load(std::memory_order_acquire) != nullptr; }

uint32_t MessageCatalogue::Count() noexcept
{
    const Loaded* c = g_current.load(std::memory_order_acquire);
    return c ? static_cast<uint32_t>(c->starts.size()) : 0;
}

const char16_t* MessageCatalogue::Text(uint32_t number) noexcept
{
    // The pointer is loaded once, so the bounds check and the address come from the same catalogue
    // even if Load installs another meanwhile.
    const Loaded* c = g_current.load(std::memory_order_acquire);
    if (!c || number >= c->starts.size())
        return nullptr;
    return c->data.data() + c->starts[number];
}

std::u16string MessageCatalogue::String(uint32_t number)
{
    const char16_t* t = Text(number);
    return t ? std::u16string(t) : std::u16string();
}

// An empty catalogue text counts as absent too. The fallback must not be null when it is needed,
// as a string is built from it.
std::u16string MessageCatalogue::StringOr(uint32_t number, const char16_t* fallback)
{
    std::u16string text = String(number);
    return text.empty() ? std::u16string(fallback) : text;
}

bool MessageCatalogue::NumberOf(const char16_t* text, uint32_t& number) noexcept
{
    const Loaded* c = g_current.load(std::memory_order_acquire);
    if (!c || !text)
        return false;
    const char16_t* base = c->data.data();
    if (text < base || text >= base + c->data.size())
        return false;
    auto unit = static_cast<uint32_t>(text - base);
    // Number 0 is the lowest partner of a start, so the search lands on the smallest number
    // sharing it. With starts 0 and 2, a pointer to unit 1 finds the entry for 2 and is refused
    // below as not being a start.
    auto it = std::lower_bound(c->byStart.begin(), c->byStart.end(), std::make_pair(unit, 0u));
    if (it == c->byStart.end() || it->first != unit)
        return false;
    number = it->second;
    return true;
}

std::string MessageCatalogue::BuildImage(const std::u16string* texts, size_t count)
{
    std::vector<uint8_t> data;
    std::vector<uint32_t> offsets;
    offsets.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // The offset is taken before the text is appended. For "A" and "BC" the offsets are 0 and
        // 4, the data is 10 bytes and the image 8 + 8 + 10 = 26.
        offsets.push_back(static_cast<uint32_t>(data.size()));
        PutUtf16(data, texts[i]);
        PutU16(data, 0);
    }
    std::vector<uint8_t> image;
    PutU32(image, static_cast<uint32_t>(count));
    PutU32(image, static_cast<uint32_t>(data.size()));
    for (uint32_t o : offsets)
        PutU32(image, o);
    image.insert(image.end(), data.begin(), data.end());
    return std::string(image.begin(), image.end());
}

std::u16string RemoveMnemonicMarks(const std::u16string& text)
{
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text)
        if (c != u'\u2382')
            out.push_back(c);
    return out;
}

}  // namespace Common
