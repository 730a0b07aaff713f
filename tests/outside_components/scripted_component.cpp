#include "tests/outside_components/scripted_component.h"

#include "clients/archive/testing/xml_tree.h"
#include "common/text.h"
#include "platform/state_dir.h"
#include "serialization/credential_pair.h"
#include "serialization/field_scope.h"

#include <pugixml.hpp>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace OutsideComponents {

const char kJournalFile[] = "outside-journal.jsonl";
const char kFixtureFolder[] = "outside-fixtures";

namespace {

constexpr uint64_t kSiteUnknownMethod = 0x00EE490000000001ull;
constexpr uint64_t kSiteResult = 0x00EE490000000002ull;
constexpr uint64_t kSiteBadFixture = 0x00EE490000000003ull;
constexpr uint32_t kBadFixture = 0x00AD0001;
constexpr long kLongestDelayMs = 10000;

std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Decoded(const std::string& text)
{
    try {
        return Common::WideToUtf8(Serialization::DecodePassword(Common::Utf8ToWide(text)));
    } catch (const Common::Error&) {
        return "(undecodable) " + text;
    }
}

void FieldsJson(const pugi::xml_node& node, std::string& out)
{
    out += "[";
    bool first = true;
    for (const pugi::xml_node& field : node.children()) {
        if (field.type() != pugi::node_element)
            continue;
        if (!first)
            out += ",";
        first = false;
        out += "{\"name\":" + Quoted(field.name());
        const pugi::xml_attribute version = field.attribute("version");
        if (version)
            out += ",\"version\":" + std::to_string(version.as_ullong());
        if (field.first_child().type() == pugi::node_element) {
            out += ",\"fields\":";
            FieldsJson(field, out);
        } else {
            const std::string text = field.child_value();
            out += ",\"text\":" + Quoted(ArchiveTesting::IsPasswordField(field.name()) ? Decoded(text) : text);
        }
        out += "}";
    }
    out += "]";
}

pugi::xml_node CallField(const pugi::xml_document& doc) { return doc.document_element().first_child(); }

// The fixture's out-arguments, element by element, as fields of the reply.
void Replay(Serialization::Serializer& s, const pugi::xml_node& node)
{
    for (const pugi::xml_node& field : node.children()) {
        if (field.type() != pugi::node_element)
            continue;
        Serialization::FieldInfo info(field.name(), field.attribute("version").as_ullong());
        if (field.first_child().type() == pugi::node_element) {
            Serialization::SerializerFieldScope scope(s, info);
            Replay(s, field);
            scope.Close();
        } else {
            s.Write(info, std::string(field.child_value()));
        }
    }
}

// Shuts down every socket of this process whose peer is the process `pid`: the connections
// of that caller break as a dropped network would break them. The descriptors stay open
// for their owners to close.
void DropConnectionsOf(long pid)
{
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        return;
    while (dirent* e = ::readdir(fds)) {
        const int fd = std::atoi(e->d_name);
        if (fd <= 2 || fd == ::dirfd(fds))
            continue;
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == pid)
            ::shutdown(fd, SHUT_RDWR);
    }
    ::closedir(fds);
}

std::mutex g_journalLock;

void AppendToJournal(const std::string& line)
{
    std::lock_guard<std::mutex> hold(g_journalLock);
    const std::string path = Platform::StatePath(kJournalFile);
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << line << "\n";
    out.close();
    ::chmod(path.c_str(), 0600);
}

class ScriptedRoutine : public Binding::Detail::RoutineBase {
public:
    ScriptedRoutine(const Binding::Detail::RoutineDescriptor& descriptor,
                    const boost::weak_ptr<Core::CompletionHandler>& handler, uint32_t component, uint32_t method)
        : RoutineBase(descriptor, handler), m_component(component), m_method(method)
    {
    }

protected:
    void Invoke(Common::Error& result) override
    {
        const std::string path = Platform::StatePath(std::string(kFixtureFolder) + "/" + std::to_string(m_component) +
                                                     "/" + std::to_string(m_method) + ".xml");
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return;
        std::stringstream text;
        text << in.rdbuf();
        const std::string xml = text.str();
        if (!m_fixture.load_buffer(xml.data(), xml.size())) {
            result = Common::Error(kSiteBadFixture, kBadFixture, ("The fixture does not parse: " + path).c_str());
            return;
        }
        const pugi::xml_node fixture = m_fixture.child("fixture");
        const long delay = std::min(fixture.attribute("delay_ms").as_int(), static_cast<int>(kLongestDelayMs));
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        if (const long pid = fixture.attribute("drop_peer").as_int())
            DropConnectionsOf(pid);
        const pugi::xml_node r = fixture.child("result");
        if (r) {
            const uint32_t code = static_cast<uint32_t>(std::strtoul(r.attribute("code").value(), nullptr, 0));
            if (code != 0)
                result = Common::Error(kSiteResult, code, r.attribute("text").value());
        }
    }
    void WriteOutArguments(Serialization::Serializer& s) override { Replay(s, m_fixture.child("fixture").child("out")); }

private:
    uint32_t m_component;
    uint32_t m_method;
    pugi::xml_document m_fixture;
};

}  // namespace

std::string ArgumentTreeJson(const std::vector<uint8_t>& parameters)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(parameters.data(), parameters.size()))
        return "";
    std::string out;
    FieldsJson(CallField(doc), out);
    return out;
}

std::string MethodNameOf(const std::vector<uint8_t>& parameters, const std::string& componentName)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(parameters.data(), parameters.size()))
        return "";
    const std::string field = CallField(doc).name();
    const std::string prefix = "request_" + componentName + "_";
    return field.compare(0, prefix.size(), prefix) == 0 ? field.substr(prefix.size()) : field;
}

std::string JournalLine(uint32_t component, uint32_t method, const std::string& name, uint64_t version,
                        const std::string& arguments)
{
    return "{\"component\":" + std::to_string(component) + ",\"method\":" + std::to_string(method) +
           ",\"name\":" + Quoted(name) + ",\"version\":" + std::to_string(version) +
           ",\"arguments\":" + (arguments.empty() ? std::string("null") : arguments) + "}";
}

void ScriptedStub::CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                                 uint64_t length, uint64_t interfaceVersion,
                                 const boost::weak_ptr<Core::CompletionHandler>& handler)
{
    Common::Error inTable;
    uint64_t entry = 0;
    m_component.Info().GetMethodInfo(inTable, methodId, entry);
    if (inTable.IsFailure())
        Binding::Detail::ThrowUnknownComponentMethod(kSiteUnknownMethod, methodId);
    const std::vector<uint8_t> parameters(body, body + length);
    const std::string name = MethodNameOf(parameters, m_component.GetName());
    AppendToJournal(JournalLine(m_component.GetNumber(), methodId, name, interfaceVersion,
                                ArgumentTreeJson(parameters)));
    Binding::Detail::RoutineDescriptor descriptor{m_component.GetName(), name, interfaceVersion};
    routine.reset(new ScriptedRoutine(descriptor, handler, m_component.GetNumber(), methodId));
}

std::vector<ScriptedEntry> MakeScriptedComponents()
{
    struct Known {
        uint32_t number;
        const char* name;
        const Core::ComponentInfo& info;
    } known[] = {
        {149, "DiskManager", Core::ComponentInfoImpl<149>::Instance()},
        {161, "ArchiveManager", Core::ComponentInfoImpl<161>::Instance()},
        {163, "FileBackupManager", Core::ComponentInfoImpl<163>::Instance()},
        {189, "MigrationManager", Core::ComponentInfoImpl<189>::Instance()},
        {219, "RedirectManager", Core::ComponentInfoImpl<219>::Instance()},
    };
    std::vector<ScriptedEntry> entries;
    for (const Known& k : known) {
        ScriptedEntry e;
        e.component.reset(new ScriptedComponent(k.number, k.name, k.info));
        e.stub.reset(new ScriptedStub(*e.component));
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace OutsideComponents
