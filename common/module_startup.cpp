/*
 * Loads the message catalogue once per process and keeps the outcome for later callers. Run and
 * Failure share one lock, one flag and one stored Error, which stays the no-error value unless the
 * load fails.
 */
#include "common/module_startup.h"

#include "common/message_catalogue.h"
#include "common/resource_file.h"
#include "common/stream.h"
#include "common/text.h"
#include "common/trace.h"

#include <boost/make_shared.hpp>

#include <mutex>
#include <vector>

namespace Common {
namespace ModuleStartup {

namespace {

std::mutex& Lock()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

bool g_ran = false;

Error& Result()
{
    static Error* e = new Error;
    return *e;
}

}  // namespace

Error LoadCatalogueFromBundle()
{
    Error why;
    boost::shared_ptr<ro_file> file = ResourceFile::Open(ResourceFile::kCatalogueName, &why);
    if (!file) {
        // This failure and the one below share code and text; the first argument tells opening
        // from reading.
        Error e(0x0001000300000001ull, ErrorCode::kCatalogueInvalid, "the message catalogue cannot be read from the resource bundle");
        return e.SetCause(why);
    }
    std::vector<uint8_t> image;
    if (!Stream::ReadToEnd(*file, image, ResourceFile::kMaxEntrySize)) {
        Error e(0x0001000300000002ull, ErrorCode::kCatalogueInvalid, "the message catalogue cannot be read from the resource bundle");
        return e.SetCause(file->GetErrorState());
    }
    return MessageCatalogue::Load(image.data(), image.size(), MessageCatalogue::kTextCount);
}

Error Run()
{
    // Held for the whole run, so a second caller waits for the finished result. The mutex is not
    // recursive: nothing called from here may call Run or Failure.
    std::lock_guard<std::mutex> guard(Lock());
    if (g_ran)
        return Result();
    // Set before the load, so a failed load is not tried again.
    g_ran = true;
    Error e = LoadCatalogueFromBundle();
    if (e.IsFailure()) {
        Error stop(0x0001000300000003ull, ErrorCode::kCatalogueInvalid, "module start-up stopped");
        stop.SetCause(e);
        stop.SetParameter("bundle", Utf8ToWide(ResourceFile::BundlePath()));
        Result() = stop;
        // No sink may be registered this early: standard error always hears of it.
        StreamTraceSink(2).WriteError(Trace::kError, stop);
        Trace::LogError(Trace::kError, stop);
    }
    return Result();
}

Error Failure()
{
    std::lock_guard<std::mutex> guard(Lock());
    return Result();
}

}  // namespace ModuleStartup
}  // namespace Common
