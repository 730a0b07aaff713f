// Appends the resource bundle to a file: a ZIP archive of the given entries, written after
// the file's present content with its offsets counted from the start of the file, so that
// the file as a whole is a valid ZIP archive (unzip -t accepts it).
//
//   bundle_resources FILE NAME=PATH...
//
// A FILE that does not exist becomes a plain ZIP archive. The entries are compressed and
// carry a fixed time stamp, so that the same inputs give the same bytes.
#include <zip.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: bundle_resources FILE NAME=PATH...\n";
        return 2;
    }
    const char* target = argv[1];
    std::ifstream probe(target, std::ios::binary);
    bool exists = static_cast<bool>(probe);
    probe.close();
    // Appending after the content keeps the offsets absolute (minizip's "create after").
    zipFile zip = zipOpen64(target, exists ? APPEND_STATUS_CREATEAFTER : APPEND_STATUS_CREATE);
    if (!zip) {
        std::cerr << target << ": cannot be opened for the bundle\n";
        return 1;
    }
    int status = 0;
    for (int i = 2; i < argc && status == 0; ++i) {
        std::string entry = argv[i];
        size_t eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::cerr << entry << ": not NAME=PATH\n";
            status = 2;
            break;
        }
        std::string name = entry.substr(0, eq);
        std::ifstream in(entry.substr(eq + 1), std::ios::binary);
        if (!in) {
            std::cerr << entry.substr(eq + 1) << ": cannot be opened\n";
            status = 1;
            break;
        }
        std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        zip_fileinfo info;
        std::memset(&info, 0, sizeof info);
        info.tmz_date.tm_year = 2000;
        info.tmz_date.tm_mday = 1;
        if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_BEST_COMPRESSION, 0) != ZIP_OK ||
            zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) != ZIP_OK ||
            zipCloseFileInZip(zip) != ZIP_OK) {
            std::cerr << target << ": cannot write the entry " << name << "\n";
            status = 1;
        }
    }
    if (zipClose(zip, nullptr) != ZIP_OK && status == 0) {
        std::cerr << target << ": cannot finish the bundle\n";
        status = 1;
    }
    return status;
}
