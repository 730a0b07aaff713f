#pragma once
// DB::Transactable: what takes part in a transaction. Failures are thrown as Common::Error.
namespace DB {

class Transactable {
public:
    virtual ~Transactable();
    virtual void Begin() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
};

}  // namespace DB
