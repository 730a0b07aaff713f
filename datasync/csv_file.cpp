#include "datasync/csv_file.h"

namespace DataSynchronization {

namespace {

const char kSeparator[] = ", ";
const char kLineEnd[] = "\r\n";

void AddField(std::string& line, bool& first, const std::string& field)
{
    if (!first)
        line += kSeparator;
    first = false;
    if (field.find(',') == std::string::npos) {
        line += field;
        return;
    }
    line += '"';
    for (char c : field) {
        if (c == '"')
            line += '"';
        line += c;
    }
    line += '"';
}

}  // namespace

CsvFile::CsvFile(boost::shared_ptr<rio_file> file, uint32_t columns) : m_file(std::move(file)), m_columns(columns) {}

CsvFile::~CsvFile() = default;

std::string CsvFile::FormatRow(const std::vector<std::string>& fields, uint32_t columns)
{
    std::string line;
    bool first = true;
    for (const std::string& field : fields)
        AddField(line, first, field);
    for (size_t n = fields.size(); n < columns; ++n)
        AddField(line, first, std::string());
    return line;
}

const Common::Error& CsvFile::WriteRow(const std::vector<std::string>& fields)
{
    const std::string line = FormatRow(fields, m_columns);
    // The move to the end runs even while the file holds a failure; the writes then do
    // nothing.
    m_file->seek(0, raccess_file::from_end);
    m_file->write_checked(line.data(), line.size());
    m_file->write_checked(kLineEnd, sizeof kLineEnd - 1);
    m_file->flush();
    return m_file->GetErrorState();
}

}  // namespace DataSynchronization
