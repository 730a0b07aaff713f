// Test add-ons for the RAM-disk registry, one library per behaviour (chosen by the
// ADDON_KIND_... definition the build gives). Each is what a product's add-on would be: a
// library exporting AppendToRamdiskRegistry, which writes below the directory it is given.
//
// When the environment names a marker file (AGENT_TEST_ADDON_MARKER), loading the library
// appends a line to it, so that a test can tell whether a library was loaded at all.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The directory argument: zero-terminated UTF-16 (the tests use ASCII paths).
[[maybe_unused]] std::string Narrow(const char16_t* text)
{
    std::string out;
    for (; *text; ++text)
        out += static_cast<char>(*text);
    return out;
}

[[maybe_unused]] void Write(const fs::path& path, const std::string& bytes, std::ios::openmode mode = std::ios::trunc)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | mode) << bytes;
}

__attribute__((constructor)) void MarkLoaded()
{
    if (const char* marker = std::getenv("AGENT_TEST_ADDON_MARKER"))
        std::ofstream(marker, std::ios::app) << "loaded\n";
}

}  // namespace

#if defined(ADDON_KIND_no_export)
extern "C" __attribute__((visibility("default"))) int32_t SomethingElse(const char16_t*) { return 0; }
#else
extern "C" __attribute__((visibility("default"))) int32_t AppendToRamdiskRegistry(const char16_t* directory)
{
    const std::string text = Narrow(directory);
    // The directory ends with a separator: names are appended to it directly.
    if (text.empty() || text.back() != '/')
        return 2;
    const fs::path root(text);
#if defined(ADDON_KIND_writes_tree)
    Write(root / "dir/sub/file.bin", "payload");
    Write(root / "etc/addon.conf", "key=value\n");
    Write(root / "argument.txt", text);
    // The argument's own bytes, its terminating zero included.
    Write(root / "argument.utf16",
          std::string(reinterpret_cast<const char*>(directory), (text.size() + 1) * sizeof(char16_t)));
    fs::create_directories(root / "empty/deeper");
    return 0;
#elif defined(ADDON_KIND_fails)
    Write(root / "partial.bin", "half");
    return 1;
#elif defined(ADDON_KIND_counts)
    Write(root / "calls.log", "call\n", std::ios::app);
    return 0;
#elif defined(ADDON_KIND_links)
    Write(root / "own.txt", "mine");
    fs::create_symlink("/etc/passwd", root / "passwd");
    if (const char* outside = std::getenv("AGENT_TEST_OUTSIDE_DIR")) {
        fs::create_directory_symlink(outside, root / "outside");
        fs::create_symlink(std::string(outside) + "/keep.txt", root / "keep-link.txt");
    }
    return 0;
#elif defined(ADDON_KIND_writes_nothing)
    (void)root;
    return 0;
#else
#error "no add-on kind"
#endif
}
#endif
