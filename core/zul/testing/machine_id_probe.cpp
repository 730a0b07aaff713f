// The machine identifier as a fresh process sees it, for the tests of core/zul/machine_id.h.
//
//   machine_id_probe RESOURCE_XML STATE_DIR THREADS [--then-remove PATH]
//
// Loads the resource settings from RESOURCE_XML, makes STATE_DIR the state directory and
// has THREADS threads ask for the identifier at once; prints one line per thread, "answer "
// and the identifier's text or "error 0xCODE" (then its causes' codes, separated by
// blanks). With --then-remove, a first failure removes PATH (and everything below it), a
// line "retry" follows and every thread asks once more. Trace records of every level go
// to standard error. Exit status 0 when every last answer was an identifier, 1 otherwise,
// 64 for wrong usage.
#include "common/error.h"
#include "common/guid.h"
#include "common/resource.h"
#include "common/trace.h"
#include "core/zul/machine_id.h"
#include "platform/state_dir.h"

#include <boost/make_shared.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

std::string Answer()
{
    try {
        return Common::GuidToString(ZUL::GetCurrentMachineId());
    } catch (const Common::Error& e) {
        char code[32];
        std::snprintf(code, sizeof code, "error 0x%X", e.Code());
        std::string line = code;
        for (Common::Error cause = e.Reason(); cause.IsFailure(); cause = cause.Reason()) {
            std::snprintf(code, sizeof code, " 0x%X", cause.Code());
            line += code;
        }
        return line;
    }
}

// All threads ask together, once the last one is ready.
std::vector<std::string> AskAtOnce(int threads)
{
    std::vector<std::string> answers(threads);
    std::mutex lock;
    std::condition_variable allReady;
    int ready = 0;
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i)
        running.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> hold(lock);
                if (++ready == threads)
                    allReady.notify_all();
                allReady.wait(hold, [&] { return ready == threads; });
            }
            answers[i] = Answer();
        });
    for (std::thread& t : running)
        t.join();
    return answers;
}

bool AllIdentifiers(const std::vector<std::string>& answers)
{
    for (const std::string& a : answers)
        if (a.compare(0, 6, "error ") == 0)
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && !(argc == 6 && std::strcmp(argv[4], "--then-remove") == 0)) {
        std::fprintf(stderr, "usage: machine_id_probe RESOURCE_XML STATE_DIR THREADS [--then-remove PATH]\n");
        return 64;
    }
    int threads = std::atoi(argv[3]);
    if (threads < 1 || threads > 64)
        return 64;
    std::ifstream in(argv[1], std::ios::binary);
    std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()).IsFailure()) {
        std::fprintf(stderr, "machine_id_probe: %s is not a resource file\n", argv[1]);
        return 64;
    }
    Platform::SetStateDirectory(argv[2]);
    Common::Trace::SetThreshold(Common::Trace::kDebug);
    Common::CompositeTraceLogic::Register(boost::make_shared<Common::StreamTraceSink>(2));

    std::vector<std::string> answers = AskAtOnce(threads);
    if (argc == 6 && !AllIdentifiers(answers)) {
        for (const std::string& a : answers)
            std::printf("answer %s\n", a.c_str());
        std::printf("retry\n");
        std::error_code ec;
        std::filesystem::remove_all(argv[5], ec);
        answers = AskAtOnce(threads);
    }
    for (const std::string& a : answers)
        std::printf("answer %s\n", a.c_str());
    return AllIdentifiers(answers) ? 0 : 1;
}
