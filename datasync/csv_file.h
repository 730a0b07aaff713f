#pragma once
// DataSynchronization::CsvFile: lines of comma-separated fields appended to an open file of
// the file layer, each on disk before the call returns.
//
// A line is its fields joined by ", " and ended by CR LF, in 8-bit text as given. A field
// that holds a comma is written between double quotes, with each double quote in it
// doubled; any other field is written as it is (quotes included, line ends too). A row of
// fewer fields than the file's column count is completed with empty fields.
//
// Every line moves to the end of the file first, so that lines that another writer added
// stay before it. The file's error is sticky (common/file_object.h): once a write, a flush
// or a move has failed, nothing more reaches the file, and every later row answers that same
// error. A CsvFile is used by one thread at a time.
#include "common/error.h"
#include "common/file_object.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace DataSynchronization {

class CsvFile {
public:
    CsvFile(boost::shared_ptr<rio_file> file, uint32_t columns);
    ~CsvFile();
    CsvFile(const CsvFile&) = delete;
    CsvFile& operator=(const CsvFile&) = delete;

    // Appends the row and flushes the file; the file's error state afterwards (success, or
    // the failure that the file holds). Never throws for a failed write.
    const Common::Error& WriteRow(const std::vector<std::string>& fields);

    // The line of the row without its CR LF.
    static std::string FormatRow(const std::vector<std::string>& fields, uint32_t columns);

    uint32_t Columns() const { return m_columns; }
    rio_file& File() { return *m_file; }

private:
    boost::shared_ptr<rio_file> m_file;
    uint32_t m_columns;
};

}  // namespace DataSynchronization
