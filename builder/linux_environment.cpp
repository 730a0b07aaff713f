#include "builder/linux_environment.h"

#include "builder/linux_time_zone.h"
#include "builder/ramdisk_appender.h"
#include "common/gzip_appender.h"

#include <memory>

namespace LinuxEx {

const char kConfigurationFileName[] = "/etc/config";

namespace {

constexpr uint32_t kPrivateFileMode = 0600;

// Zero bytes after the image's content up to a multiple of 4, so that the first header of
// the new archive stands where the kernel looks for one.
void AlignArchiveStart(GzipAppender& gzip)
{
    static const uint8_t zeros[3] = {0, 0, 0};
    size_t padding = static_cast<size_t>((4 - gzip.BytesIn() % 4) % 4);
    if (padding > 0)
        gzip.write_checked_or_throw(zeros, padding);
}

void AddEnvironment(RamdiskAppender& appender, const RamdiskFileList& files)
{
    std::string rule = GetPosixTimeZone();
    rule += '\n';
    appender.AddMemoryFile(kTimeZoneFileName, rule.data(), rule.size());
    std::string link = LocalTimeLinkTarget();
    if (!link.empty())
        appender.AddSymlink(link, kLocalTimeLinkName);
    const std::string configuration = NormaliseRamdiskName(kConfigurationFileName);
    for (const auto& file : files) {
        bool isPrivate = NormaliseRamdiskName(file.second) == configuration;
        appender.AddFile(file.second, file.first, isPrivate ? kPrivateFileMode : kFileMode);
    }
    appender.Flush(true, true);
}

}  // namespace

Common::Error AppendLinuxEnvironment(const boost::shared_ptr<o_file>& output, const boost::shared_ptr<i_file>& image,
                                     const RamdiskFileList& files, int level)
{
    try {
        GzipAppender gzip(image, output, level);
        try {
            AlignArchiveStart(gzip);
            std::unique_ptr<RamdiskAppender> appender = CreateRamdiskAppender(&gzip);
            AddEnvironment(*appender, files);
        } catch (const Common::Error& e) {
            // Held by the gzip file, the error keeps it from completing the stream when it
            // goes: a half-written archive must not look like a whole image.
            gzip.SetError(e);
            throw;
        } catch (...) {
            gzip.SetError(Common::Error::OutOfMemory());
            throw;
        }
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error::NoError();
}

}  // namespace LinuxEx
