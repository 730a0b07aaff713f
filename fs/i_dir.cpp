/*
 * Supplies the fallback answers that a directory or iterator class inherits until it overrides
 * them. Directory operations record a "not supported" error through FailNotSupported and then
 * return an empty pointer or false; Next and GetId of the iterator do the same through SetError.
 * Plain queries such as the name, type or size answer a fixed value and leave the error state as
 * it was. The site number differs in each failing method, so a recorded error tells which fallback
 * was reached.
 */
#include "fs/i_dir.h"

namespace {

// Only builds the error; the caller must still record it, with Fail for a directory or SetError
// for an iterator.
Common::Error NotSupported(uint64_t site)
{
    return Common::FileError::Make(site, Common::FileError::kNotSupported, "operation not supported");
}

}  // namespace

file_identifier::~file_identifier() = default;

// Virtual because Release deletes the handler through this base type.
i_dir::notification::~notification() = default;

void i_dir::FailNotSupported(uint64_t site) { Fail(NotSupported(site)); }

i_dir::file_ptr i_dir::OpenFileById(const file_identifier*, unsigned)
{
    FailNotSupported(0x0004010100000001ull);
    return file_ptr();
}

i_dir::file_ptr i_dir::OpenFileAt(const iterator*, unsigned)
{
    FailNotSupported(0x0004010100000002ull);
    return file_ptr();
}

i_dir::file_ptr i_dir::OpenFile(const std::u16string&, unsigned)
{
    FailNotSupported(0x0004010100000003ull);
    return file_ptr();
}

i_dir::dir_ptr i_dir::OpenDirById(const file_identifier*)
{
    FailNotSupported(0x0004010100000004ull);
    return dir_ptr();
}

i_dir::dir_ptr i_dir::OpenDirAt(const iterator*)
{
    FailNotSupported(0x0004010100000005ull);
    return dir_ptr();
}

i_dir::dir_ptr i_dir::OpenDir(const std::u16string&)
{
    FailNotSupported(0x0004010100000006ull);
    return dir_ptr();
}

// `path` is not advanced, so after the failure the caller still holds the whole text.
i_dir::dir_ptr i_dir::OpenContainingDir(const char16_t*&)
{
    FailNotSupported(0x0004010100000007ull);
    return dir_ptr();
}

i_dir::dir_ptr i_dir::OpenPath(const char16_t*&)
{
    FailNotSupported(0x0004010100000008ull);
    return dir_ptr();
}

i_dir::dir_ptr i_dir::CreateDir(const std::u16string&)
{
    FailNotSupported(0x0004010100000009ull);
    return dir_ptr();
}

i_dir::dir_ptr i_dir::OpenSpecialDir(file_type)
{
    FailNotSupported(0x000401010000000aull);
    return dir_ptr();
}

i_dir::iterator_ptr i_dir::StatById(const file_identifier*)
{
    FailNotSupported(0x000401010000000bull);
    return iterator_ptr();
}

i_dir::iterator_ptr i_dir::Stat(const std::u16string&)
{
    FailNotSupported(0x000401010000000cull);
    return iterator_ptr();
}

i_dir::iterator_ptr i_dir::List()
{
    FailNotSupported(0x000401010000000dull);
    return iterator_ptr();
}

i_dir::iterator_ptr i_dir::Self()
{
    FailNotSupported(0x000401010000000eull);
    return iterator_ptr();
}

const char16_t* i_dir::GetName() { return nullptr; }

// Answers 2 even when a directory is compared with itself, so a class whose callers need to
// recognize equal directories must override it.
int i_dir::Relation(const i_dir&) { return 2; }

int i_dir::CompareIds(const file_identifier* a, const file_identifier* b)
{
    (void)a;
    (void)b;
    return 0;
}

file_type i_dir::GetType() { return FILE_UNKNOWN_DRIVE; }

// The ":" that OpenContainingDir also splits at is no separator here.
bool i_dir::IsSeparator(char16_t c) const { return c == u'/' || c == u'\\'; }

char16_t i_dir::GetSeparator() const { return u'\\'; }

std::u16string i_dir::GetPathText() { return std::u16string(); }

bool i_dir::Exists()
{
    FailNotSupported(0x000401010000000full);
    return false;
}

bool i_dir::Create()
{
    FailNotSupported(0x0004010100000010ull);
    return false;
}

bool i_dir::DeleteFile(const std::u16string&)
{
    FailNotSupported(0x0004010100000011ull);
    return false;
}

bool i_dir::RemoveTree(unsigned)
{
    FailNotSupported(0x0004010100000012ull);
    return false;
}

// The handler is neither stored nor counted, so its ownership stays as it was. A null handler
// records the error too.
void i_dir::SetChangeHandler(notification*) { FailNotSupported(0x0004010100000013ull); }

void i_dir::RearmChangeNotification() { FailNotSupported(0x0004010100000014ull); }

// A loop on Next ends at once, but AtEnd stays false because the code is not kEndOfData; that
// tells this case from an empty listing.
bool i_dir::iterator::Next()
{
    SetError(NotSupported(0x0004010100000015ull));
    return false;
}

std::unique_ptr<file_identifier> i_dir::iterator::GetId()
{
    SetError(NotSupported(0x0004010100000016ull));
    return std::unique_ptr<file_identifier>();
}

const char16_t* i_dir::iterator::GetName() { return nullptr; }

file_type i_dir::iterator::GetType() { return FILE_REGULAR; }

subdir_existance i_dir::iterator::GetSubdirExistence() { return SUBDIR_MAYBE; }

uint64_t i_dir::iterator::GetSize() { return 0; }

// The three outputs are not written, so read them only after true.
bool i_dir::iterator::GetTimes(int64_t&, int64_t&, int64_t&) { return false; }

bool i_dir::iterator::IsHidden() { return false; }
