#pragma once
// DataSynchronization::CardsLogger: where the card handler registry writes every card that
// it has handed to a handler, with whether the handler succeeded.
//
// DataSynchronization::FileCardsLogger writes one line per card to "IncomingCardsLog.csv"
// in the folder "IncomingCardsLog" of the module's data directory (docs/formats.md,
// "Incoming-cards log"): the card's GUID, its type (with its short name), its verb (with its
// letter), the local date and time, and S or F. The file is opened once, when the logger is
// made, and lines are appended at its end; there is no rotation. Each line is flushed to disk
// before LogCard returns.
//
// LogCard never throws: a failed write (a full disk gives 0x40004, catalogue text 988) is
// logged at level 1, and since the file's error is sticky, no later line reaches the file
// and every later card logs that same error again. The next logger (the next start of the
// service) opens the file afresh. A logger has no lock; the registry serialises its calls.
#include "common/time.h"
#include "datasync/card.h"
#include "datasync/csv_file.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace DataSynchronization {

class CardsLogger {
public:
    virtual ~CardsLogger() = default;
    virtual void LogCard(const Card& card, bool handled) = 0;
};

// The short names of card types that the log writes beside their numbers.
typedef std::map<uint32_t, std::string> CardTypeNames;

class FileCardsLogger : public CardsLogger {
public:
    // The number of fields of a line.
    static constexpr uint32_t kColumns = 5;

    // Writes to the file (its lines appended at its end).
    explicit FileCardsLogger(boost::shared_ptr<rio_file> file);
    ~FileCardsLogger() override;

    void LogCard(const Card& card, bool handled) override;

    // The five fields of the card's line, dated `localTime` (the local date and time text).
    std::vector<std::string> Fields(const Card& card, bool handled, const std::string& localTime) const;
    // The local date and time as the log writes them: the short date, a blank and the time
    // (Common::TimeFormatWin with date kind 0 and mode 2), one byte per character.
    static std::string LocalTimeText(const Common::Time& localTime);

private:
    CardTypeNames m_names;
    std::unique_ptr<CsvFile> m_output;
};

// The log's folder and file name.
std::u16string IncomingCardsLogDirectory();
extern const char16_t kIncomingCardsLogFile[];

// Opens the log file (made when missing, mode 0600) in its folder (made when missing, mode
// 0700) and a logger on it. Throws Common::Error code 1: "Cannot open directory for
// IncomingCards" or "Cannot create file for IncomingCards", the file layer's error as the
// reason.
std::unique_ptr<CardsLogger> CreateFileCardsLogger();

}  // namespace DataSynchronization
