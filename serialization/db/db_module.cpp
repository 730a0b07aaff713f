/*
 * Builds the opening texts of record sets and runs a module's operations, each on a new session of
 * its data source. Open reports failure by result code and OpenOrThrow turns that code into an
 * exception. Nothing but the two names is kept between calls.
 */
#include "serialization/db/db_module.h"

namespace DB {

const char16_t kDefaultDataSource[] = u"vornite_zul";

std::u16string OpeningText(const std::u16string& root, const std::u16string& storage,
                           const std::list<Common::GUID>& ids)
{
    std::u16string text = root + u";" + storage;
    // No brackets at all means every record, while "[]" would select none, so an empty list must
    // add nothing. Two IDs A and B give "Root;Storage[A,B]".
    if (ids.empty())
        return text;
    text += u"[";
    bool first = true;
    for (const Common::GUID& id : ids) {
        if (!first)
            text += u",";
        text += Common::GuidToWString(id);
        first = false;
    }
    return text + u"]";
}

ModuleBase<ZULDB::XML>::ModuleBase(const std::u16string& name, const std::u16string& dataSource)
    : m_name(name), m_dataSource(dataSource)
{
}

ModuleBase<ZULDB::XML>::~ModuleBase() = default;

uint32_t ModuleBase<ZULDB::XML>::Open(const std::u16string& query, uint32_t mode,
                                      boost::shared_ptr<ZULDB::Recordset>& out, Common::Error* error)
{
    // The session ends with this call; the record set handed out goes on without it.
    Session<ZULDB::XML> session(m_dataSource);
    ZULDB::Connection* connection = session.GetConnection();
    if (!connection)
        return kNoConnection;
    if (connection->OpenRecordset(query, out, mode) != 0) {
        // Copied now, because the connection holding the error goes away with the session.
        if (error)
            *error = connection->LastError();
        return kRefused;
    }
    return kOpened;
}

boost::shared_ptr<ZULDB::Recordset> ModuleBase<ZULDB::XML>::OpenOrThrow(const std::u16string& query, uint32_t mode)
{
    boost::shared_ptr<ZULDB::Recordset> set;
    Common::Error error;
    uint32_t result = Open(query, mode, set, &error);
    if (result == kNoConnection)
        throw Common::Error(0x009d040100000001ull, ZULDB::ErrorCode::kBadName, "no connection to the data source");
    if (result != kOpened)
        throw error;
    return set;
}

// Each call uses a temporary session, so Begin and the matching Commit run on different
// connections.
void ModuleBase<ZULDB::XML>::Begin() { Session<ZULDB::XML>(m_dataSource).Begin(); }
void ModuleBase<ZULDB::XML>::Commit() { Session<ZULDB::XML>(m_dataSource).Commit(); }
void ModuleBase<ZULDB::XML>::Rollback() { Session<ZULDB::XML>(m_dataSource).Rollback(); }

}  // namespace DB
