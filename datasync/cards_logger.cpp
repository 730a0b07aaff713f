#include "datasync/cards_logger.h"

#include "common/resource.h"
#include "common/time.h"
#include "common/time_format.h"
#include "common/trace.h"
#include "fs/file_system.h"

namespace DataSynchronization {

namespace {

const char kVerbLetters[] = "CARD";
const uint32_t kNamedTypes = 9;

std::string TypeField(const CardTypeNames& names, uint32_t type)
{
    std::string text = std::to_string(type);
    auto it = names.find(type);
    if (it != names.end())
        text += "(" + it->second + ")";
    return text;
}

std::string VerbField(uint32_t verb)
{
    std::string text = std::to_string(static_cast<int32_t>(verb));
    if (verb >= PERFORM_CREATE && verb <= PERFORM_DELETE)
        text += std::string("(") + kVerbLetters[verb - 1] + ")";
    return text;
}

[[noreturn]] void ThrowOpenFailure(uint64_t site, const char* text, const Common::Error& reason)
{
    Common::Error e(site, 1, text);
    if (reason.IsFailure())
        e.SetCause(reason);
    throw e;
}

}  // namespace

const char16_t kIncomingCardsLogFile[] = u"IncomingCardsLog.csv";

std::u16string IncomingCardsLogDirectory() { return Common::Resource::DataPath(u"IncomingCardsLog"); }

FileCardsLogger::FileCardsLogger(boost::shared_ptr<rio_file> file)
{
    for (uint32_t type = 1; type <= kNamedTypes; ++type)
        m_names.emplace(type, CardTypeText(type));
    m_output.reset(new CsvFile(std::move(file), kColumns));
}

FileCardsLogger::~FileCardsLogger()
{
    m_output.reset();
    m_names.clear();
}

std::string FileCardsLogger::LocalTimeText(const Common::Time& localTime)
{
    // The locale's patterns are digits and punctuation, so keeping the low byte of each
    // character loses nothing.
    std::u16string wide = Common::TimeFormatWin(0, 2).Format(localTime);
    std::string text;
    text.reserve(wide.size());
    for (char16_t c : wide)
        text += static_cast<char>(c & 0xFF);
    return text;
}

std::vector<std::string> FileCardsLogger::Fields(const Card& card, bool handled, const std::string& localTime) const
{
    return {Common::GuidToString(card.ObjectID), TypeField(m_names, card.ObjectType), VerbField(card.Verb), localTime,
            handled ? "S" : "F"};
}

void FileCardsLogger::LogCard(const Card& card, bool handled)
{
    const Common::Error& state = m_output->WriteRow(Fields(card, handled, LocalTimeText(Common::Time::NowLocal())));
    if (state.IsFailure())
        Common::Trace::LogError(Common::Trace::kDebug, state);
}

std::unique_ptr<CardsLogger> CreateFileCardsLogger()
{
    const std::u16string path = IncomingCardsLogDirectory();
    std::unique_ptr<i_dir> current = OpenCurrentDirectory();
    if (!current)
        ThrowOpenFailure(0x00b2013200000001ull, "Cannot open directory for IncomingCards", Common::Error());
    // A fresh state directory has no log folder yet; without one the site could not start.
    i_dir::dir_ptr dir = current->CreateDir(path);
    if (!dir || dir->HasError())
        ThrowOpenFailure(0x00b2013200000002ull, "Cannot open directory for IncomingCards",
                         dir ? dir->GetError() : current->GetError());
    i_dir::file_ptr file = dir->OpenFile(kIncomingCardsLogFile, i_dir::OPEN_WRITE | i_dir::OPEN_SHARE_DELETE);
    if (!file || file->HasError())
        file = dir->OpenFile(kIncomingCardsLogFile, i_dir::OPEN_CREATE | i_dir::OPEN_SHARE_DELETE);
    if (!file || file->HasError())
        ThrowOpenFailure(0x00b2013200000003ull, "Cannot create file for IncomingCards",
                         file ? file->GetError() : dir->GetError());
    return std::unique_ptr<CardsLogger>(new FileCardsLogger(file));
}

}  // namespace DataSynchronization
