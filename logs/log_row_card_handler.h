#pragma once
// LogViewManagement::LogRowCardHandler: the sync site's handler of log cards (card type
// 12), whose object is a LogViewManagement::LogsTransferObject packed as the field "name" of
// an XML packet with the declaration. The log view makes it over its event logger and
// publishes it on the site.
//
// The log view only sends log cards: one per entry as it is appended (PublishLogEntry) and,
// for the machine-state dump, one per stored entry of every job log, sorted by Time
// ascending with equal times in the order of the job logs and their entries. Each card is a
// PERFORM_CREATE with a fresh random (version 4) ObjectID. Informational cards: none.
//
// Incoming log cards change nothing: a card of another type fails with code 1 "Received a
// card of unexpected type", a verb outside 1 to 4 with code 1 "Received a card with
// unsupported verb", a create or assign card whose object does not read with the reader's
// error; every other card succeeds. A failure of the store or the serializer during the
// dump ends it; the cards already given to the publisher stay there.
#include "datasync/card.h"
#include "datasync/db/site_card_handler_impl.h"
#include "datasync/sync_site.h"
#include "logs/event_logger.h"
#include "logs/records/log_records.h"

namespace LogViewManagement {

class LogRowCardHandler
    : public DataSynchronization::DB::SiteCardHandlerImpl<LogsTransferObject, Common::GUID,
                                                          DataSynchronization::CardType::kLogsTransfer> {
public:
    explicit LogRowCardHandler(LogsReadAccessor& logs) : m_logs(logs) {}
    // Unpublishes the handler from the site it was published on; a refusal is logged at
    // level 4.
    ~LogRowCardHandler() override;

    void SetSyncSite(DataSynchronization::SyncSite* site) { m_site = site; }

    Common::Error HandleCard(const DataSynchronization::Card& card) override;
    const Common::GUID& CurrentObjectId() const { return m_current; }

protected:
    void PublishInformationalCards(DataSynchronization::CardPublisher&) override {}
    void PublishDumpCards(DataSynchronization::CardPublisher& publisher) override;
    void ResetState() override {}

private:
    void DispatchVerb(const DataSynchronization::Card& card);

    LogsReadAccessor& m_logs;
    DataSynchronization::SyncSite* m_site = nullptr;
    Common::GUID m_current;
};

// The object of a log card: the entry with its job row as context.
LogsTransferObject MakeTransferObject(const LogEntry& entry, const LogContext& jobRow);
// Its PERFORM_CREATE card with a new random ObjectID. Throws the serializer's
// Common::Error, or one when no random id can be had.
DataSynchronization::Card MakeLogCard(const LogsTransferObject& object);
LogsTransferObject ReadLogCard(const DataSynchronization::Card& card);

// Sends the card of one new entry through the site; its failure is thrown.
void PublishLogEntry(DataSynchronization::SyncSite& site, const LogEntry& entry, const LogContext& jobRow);

}  // namespace LogViewManagement
