#pragma once
// Sessions and database modules over a store. A module holds the name of its data source
// ("vornite_zul" for the agent's modules) and opens a new session on it for every
// operation.
#include "serialization/db/transactable.h"
#include "serialization/db/zuldb.h"

#include <boost/shared_ptr.hpp>

#include <list>
#include <memory>
#include <string>

namespace DB {

// The agent's data source.
extern const char16_t kDefaultDataSource[];

// The opening text of a record set: "Root;Storage", followed by "[ID,ID,...]" (GUID texts,
// no braces or blanks) when IDs are given.
std::u16string OpeningText(const std::u16string& root, const std::u16string& storage,
                           const std::list<Common::GUID>& ids = std::list<Common::GUID>());

template <class Store>
class Session;

// A session of the XML store: its connection, to which the transaction operations pass.
template <>
class Session<ZULDB::XML> : public Transactable {
public:
    explicit Session(const std::u16string& dataSource) : m_connection(new ZULDB::Connection(dataSource)) {}
    ZULDB::Connection* GetConnection() const { return m_connection.get(); }
    void Begin() override { m_connection->Begin(); }
    void Commit() override { m_connection->Commit(); }
    void Rollback() override { m_connection->Rollback(); }

private:
    std::unique_ptr<ZULDB::Connection> m_connection;
};

template <class Store>
class ModuleBase;

template <>
class ModuleBase<ZULDB::XML> : public Transactable {
public:
    enum OpenResult : uint32_t {
        kOpened = 0,
        kNoConnection = 1,
        kRefused = 2,  // the store refused; the error tells why
    };

    explicit ModuleBase(const std::u16string& name = std::u16string(),
                        const std::u16string& dataSource = kDefaultDataSource);
    ~ModuleBase() override;

    // Opens a record set on a new session. The error of a refusal goes into `error` when
    // given.
    uint32_t Open(const std::u16string& query, uint32_t mode, boost::shared_ptr<ZULDB::Recordset>& out,
                  Common::Error* error = nullptr);
    // The same, throwing the store's error.
    boost::shared_ptr<ZULDB::Recordset> OpenOrThrow(const std::u16string& query, uint32_t mode);

    // Each opens a session and passes the call on.
    void Begin() override;
    void Commit() override;
    void Rollback() override;

    const std::u16string& GetName() const { return m_name; }
    const std::u16string& GetDataSource() const { return m_dataSource; }

private:
    std::u16string m_name;
    std::u16string m_dataSource;
};

}  // namespace DB
