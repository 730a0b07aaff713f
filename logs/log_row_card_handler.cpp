/*
 * Turns log entries into cards and takes in cards sent by others. Going out, an entry and its job
 * row pass through MakeTransferObject and MakeLogCard, both for the single entry of
 * PublishLogEntry and for the whole store in PublishDumpCards. Coming in, HandleCard checks the
 * type, then DispatchVerb picks the inherited hook for the verb. Failures travel as thrown
 * Common::Error; HandleCard turns them into its result, while PublishLogEntry throws even the
 * error that the site returns.
 */
#include "logs/log_row_card_handler.h"

#include "common/trace.h"
#include "logs/log_query.h"

#include <algorithm>
#include <vector>

namespace LogViewManagement {

namespace {

const uint64_t kSiteUnexpectedType = 0x00B3010300000001ull;
const uint64_t kSiteUnsupportedVerb = 0x00B3010300000002ull;
const uint64_t kSiteNoRandomId = 0x00B3010300000003ull;

using DataSynchronization::Card;

}  // namespace

LogRowCardHandler::~LogRowCardHandler()
{
    // Without SetSyncSite there is nothing to withdraw from. The site is held by plain pointer, so
    // it must outlive the handler.
    if (!m_site)
        return;
    Common::Error e = m_site->UnpublishCardHandler(kCardType, this);
    if (e.IsFailure())
        Common::Trace::LogError(Common::Trace::kError, e);
}

Common::Error LogRowCardHandler::HandleCard(const Card& card)
{
    try {
        if (card.ObjectType != kCardType)
            throw Common::Error(kSiteUnexpectedType, 1, "Received a card of unexpected type");
        // Set after the type check but before the dispatch: a card of another type leaves the id
        // alone, while one with a bad verb or payload still changes it.
        m_current = card.ObjectID;
        DispatchVerb(card);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error::NoError();
}

void LogRowCardHandler::DispatchVerb(const Card& card)
{
    switch (card.Verb) {
    case DataSynchronization::PERFORM_CREATE:
        // Create and assign decode the payload before their hook runs; retrieve and delete pass
        // the card on undecoded.
        OnCreate(ReadLogCard(card));
        break;
    case DataSynchronization::PERFORM_ASSIGN:
        OnAssign(ReadLogCard(card));
        break;
    case DataSynchronization::PERFORM_RETRIEVE:
        OnRetrieve(card.ObjectID, card);
        break;
    case DataSynchronization::PERFORM_DELETE:
        OnDelete(card.ObjectID, card);
        break;
    default:
        throw Common::Error(kSiteUnsupportedVerb, 1, "Received a card with unsupported verb");
    }
}

void LogRowCardHandler::PublishDumpCards(DataSynchronization::CardPublisher& publisher)
{
    JobLogInfoList logs;
    m_logs.GetJobLogs(logs);
    std::vector<LogsTransferObject> objects;
    for (const JobLogInfo& log : logs)
        for (const LogEntryPtr& entry : log.Entries)
            objects.push_back(MakeTransferObject(*entry, BuildJobRow(log.Context, entry->Data)));
    // Times 30, 10 in one log and 10 in the next come out as 10 (first log), 10 (second log), 30;
    // an unstable sort could swap the equal ones.
    std::stable_sort(objects.begin(), objects.end(),
                     [](const LogsTransferObject& a, const LogsTransferObject& b) { return a.Time < b.Time; });
    for (const LogsTransferObject& object : objects)
        publisher.Publish(MakeLogCard(object));
}

LogsTransferObject MakeTransferObject(const LogEntry& entry, const LogContext& jobRow)
{
    LogsTransferObject object;
    object.Time = entry.Time;
    object.Code = entry.Code;
    object.Message = entry.Message;
    object.Severity = SeverityClassOf(entry.Severity);
    object.Context = jobRow;
    return object;
}

Card MakeLogCard(const LogsTransferObject& object)
{
    Common::GUID id;
    if (!Common::Guid::CreateRandom(id))
        throw Common::Error(kSiteNoRandomId, 1, "No random object id for a log card.");
    return Card(DataSynchronization::PERFORM_CREATE, id, DataSynchronization::CardType::kLogsTransfer,
                DataSynchronization::EncodePayload(&SaveLogsTransferObject, object));
}

LogsTransferObject ReadLogCard(const Card& card)
{
    LogsTransferObject object;
    DataSynchronization::DecodePayload(&LoadLogsTransferObject, card.Object, object);
    return object;
}

void PublishLogEntry(DataSynchronization::SyncSite& site, const LogEntry& entry, const LogContext& jobRow)
{
    Common::Error e = site.PublishCard(MakeLogCard(MakeTransferObject(entry, jobRow)));
    if (e.IsFailure())
        throw e;
}

}  // namespace LogViewManagement
