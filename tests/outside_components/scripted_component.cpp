/*
 * Answers calls to manager components from fixture files instead of doing their work. A dispatched
 * call reaches ScriptedStub::CreateRoutine, which journals the method with its arguments and makes
 * a ScriptedRoutine; that routine loads the fixture for its component and method, follows its
 * delay, dropped peer and result, and replays its <out> as the reply. Callers in the same process
 * reach the archive, disk and location managers through registered interfaces, which journal a
 * shorter line and take their result from the same fixture folder. Fixtures and journals lie under
 * the state directory, so a test places fixtures before the call and reads the journal afterwards.
 */
#include "tests/outside_components/scripted_component.h"

#include "clients/archive/archive_manager.h"
#include "clients/archive/testing/xml_tree.h"
#include "clients/disk/disk_manager_component.h"
#include "clients/location/location_manager.h"
#include "common/text.h"
#include "core/dispatch/operational_context.h"
#include "policy/appliers/disk_backup_records.h"
#include "platform/state_dir.h"
#include "serialization/credential_pair.h"
#include "serialization/field_scope.h"

#include <boost/make_shared.hpp>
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

// File names relative to the state directory. The journals hold one JSON object per line; named
// context parameters go to a journal of their own, so the lines of the main one keep their shape.
const char kJournalFile[] = "outside-journal.jsonl";
const char kFixtureFolder[] = "outside-fixtures";
const char kParametersJournalFile[] = "outside-parameters.jsonl";

namespace {

// Passed as the first argument of the errors raised here, one value for each place, so that an
// error shows whether the method was unknown, the fixture asked for the failure, or the fixture
// did not parse.
constexpr uint64_t kSiteUnknownMethod = 0x00EE490000000001ull;
constexpr uint64_t kSiteResult = 0x00EE490000000002ull;
constexpr uint64_t kSiteBadFixture = 0x00EE490000000003ull;
constexpr uint32_t kBadFixture = 0x00AD0001;
// Upper bound for a fixture's "delay_ms": a value of 60000 waits 10 seconds.
constexpr long kLongestDelayMs = 10000;

std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    // The bytes are taken as unsigned: with a signed char, the UTF-8 bytes from 0x80 up would be
    // negative, fall under 0x20 and be escaped one by one.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            // Room for the six characters of the escape and the closing zero.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Password fields are journalled as plain text, so that a test can compare them. Text that does
// not decode is kept behind a marker, so a bad password field does not stop the call from being
// journalled.
std::string Decoded(const std::string& text)
{
    try {
        return Common::WideToUtf8(Serialization::DecodePassword(Common::Utf8ToWide(text)));
    } catch (const Common::Error&) {
        return "(undecodable) " + text;
    }
}

// Appends the element children of `node` as a JSON array, in document order, and calls itself for
// nested ones. The element <a version="2"><b>x</b></a> gives
// {"name":"a","version":2,"fields":[{"name":"b","text":"x"}]}.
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
        // The first child decides between a structure and a value. pugixml drops whitespace
        // between elements by default, so indented XML is still seen as nested; an empty element
        // counts as a value with the text "".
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

// The element for the called method is the first child of the root, and its children are the
// arguments. On a document without these, pugixml returns null nodes, which read as an empty name
// and no children.
pugi::xml_node CallField(const pugi::xml_document& doc) { return doc.document_element().first_child(); }

// The fixture's out-arguments, element by element, as fields of the reply.
void Replay(Serialization::Serializer& s, const pugi::xml_node& node)
{
    // Mirrors FieldsJson in the other direction: nested elements open a field scope, others are
    // written as strings whatever type the caller reads. An element without a "version" attribute
    // is written with version 0.
    for (const pugi::xml_node& field : node.children()) {
        if (field.type() != pugi::node_element)
            continue;
        Serialization::FieldInfo info(field.name(), field.attribute("version").as_ullong());
        if (field.first_child().type() == pugi::node_element) {
            Serialization::SerializerFieldScope scope(s, info);
            Replay(s, field);
            // Closed before the loop moves on, so that the next sibling is written beside this
            // field and not inside it.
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
    // The process finds its own sockets by walking its descriptor table.
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        return;
    while (dirent* e = ::readdir(fds)) {
        const int fd = std::atoi(e->d_name);
        // Skips the standard streams and the descriptor of this listing. The entries "." and ".."
        // turn into 0 in atoi and are skipped with them.
        if (fd <= 2 || fd == ::dirfd(fds))
            continue;
        ucred peer{};
        socklen_t size = sizeof peer;
        // The call fails for descriptors that are not sockets, which filters them out. Shutting
        // down without closing matters: a closed number could be reused by another thread while
        // its owner still holds it.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == pid)
            ::shutdown(fd, SHUT_RDWR);
    }
    ::closedir(fds);
}

// Shared by both journals: calls may be served on several threads, and each line has to be written
// whole.
std::mutex g_journalLock;

void AppendLine(const char* file, const std::string& line)
{
    std::lock_guard<std::mutex> hold(g_journalLock);
    const std::string path = Platform::StatePath(file);
    // Opened in append mode and closed again for each line, so a test can read complete lines
    // while the host is still running.
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << line << "\n";
    out.close();
    ::chmod(path.c_str(), 0600);
}

void AppendToJournal(const std::string& line) { AppendLine(kJournalFile, line); }

// The named parameters of the call being served, when its context has any.
void JournalNamedParameters(uint32_t component, uint32_t method)
{
    // A call without context parameters leaves no line at all in this journal.
    Core::ParametersMap named;
    if (!Core::ReadCurrentContextParameters(named))
        return;
    // The comma goes in front of each parameter but the first, which is the one that finds the
    // string still empty.
    std::string fields;
    for (const auto& parameter : named)
        fields += (fields.empty() ? "" : ",") + Quoted(parameter.first) + ":" +
                  Quoted(Common::WideToUtf8(parameter.second));
    AppendLine(kParametersJournalFile, "{\"component\":" + std::to_string(component) +
                                           ",\"method\":" + std::to_string(method) + ",\"parameters\":{" + fields +
                                           "}}");
}

// Component 161, method 2 is read from "outside-fixtures/161/2.xml" under the state directory.
std::string FixturePath(uint32_t component, uint32_t method)
{
    return Platform::StatePath(std::string(kFixtureFolder) + "/" + std::to_string(component) + "/" +
                               std::to_string(method) + ".xml");
}

// Loads the fixture of the method into `doc`; false when there is none, a failure when it
// does not parse.
bool LoadFixture(uint32_t component, uint32_t method, pugi::xml_document& doc, Common::Error& failure)
{
    const std::string path = FixturePath(component, method);
    std::ifstream in(path, std::ios::binary);
    // A missing fixture is not an error: `failure` stays untouched, and the callers take that as a
    // plain success. They tell the two kinds of false apart by looking at `failure`.
    if (!in)
        return false;
    std::stringstream text;
    text << in.rdbuf();
    const std::string xml = text.str();
    // load_buffer makes its own copy of the text, so the document stays valid after `xml` is gone.
    if (!doc.load_buffer(xml.data(), xml.size())) {
        failure = Common::Error(kSiteBadFixture, kBadFixture, ("The fixture does not parse: " + path).c_str());
        return false;
    }
    return true;
}

Common::Error FixtureResult(const pugi::xml_node& fixture)
{
    const pugi::xml_node r = fixture.child("result");
    if (r) {
        // Base 0 accepts "0x00AD0001" as well as decimal, and reads a leading zero as octal. A
        // missing "code" attribute is an empty string and gives 0, which means success like a
        // missing <result>.
        const uint32_t code = static_cast<uint32_t>(std::strtoul(r.attribute("code").value(), nullptr, 0));
        if (code != 0)
            return Common::Error(kSiteResult, code, r.attribute("text").value());
    }
    return Common::Error();
}

// One dispatched call. Invoke() loads the fixture and decides the result, and WriteOutArguments()
// later reads the reply's fields from the same document, which is why the fixture is a member and
// not a local.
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
        // Done before the fixture is looked up, so the parameters are recorded for methods without
        // one too.
        JournalNamedParameters(m_component, m_method);
        Common::Error failure;
        if (!LoadFixture(m_component, m_method, m_fixture, failure)) {
            // Without a fixture the call succeeds with `result` as it came in and a reply without
            // fields.
            if (failure.IsFailure())
                result = failure;
            return;
        }
        const pugi::xml_node fixture = m_fixture.child("fixture");
        // A missing attribute reads as 0 and a negative one is not above 0, so neither waits. The
        // cast gives both arguments of std::min the same type.
        const long delay = std::min(fixture.attribute("delay_ms").as_int(), static_cast<int>(kLongestDelayMs));
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        // Comes after the delay, so a fixture can let a call run for a while and then break the
        // caller's connections. The result is still worked out afterwards.
        if (const long pid = fixture.attribute("drop_peer").as_int())
            DropConnectionsOf(pid);
        const Common::Error answer = FixtureResult(fixture);
        if (answer.IsFailure())
            result = answer;
    }
    // Null nodes of a missing fixture or a missing <out> have no children, so nothing is written.
    void WriteOutArguments(Serialization::Serializer& s) override { Replay(s, m_fixture.child("fixture").child("out")); }

private:
    uint32_t m_component;
    uint32_t m_method;
    pugi::xml_document m_fixture;
};

}  // namespace

// The archive manager as a component of the caller's own process offers it: no request, no
// packet, no access point.
class InProcessArchiveManager : public ArchiveManagement::ArchiveManager {
public:
    typedef std::u16string Text;
    typedef Common::Credentials Credentials;
    typedef ArchiveManagement::UriList UriList;

    // Makes up one archive from the location asked for: "loc" gives "loc/in-process". When the
    // fixture names a failure, the caller's list is left alone.
    Common::Error GetArchivesUri(const Text& locationUri, const Credentials&, const ArchiveManagement::ArchiveFilter&,
                                 UriList& archivesUri) override
    {
        Common::Error r = Answer(1, "GetArchivesUri");
        if (r.IsSuccess())
            archivesUri = {locationUri + u"/in-process"};
        return r;
    }
    Common::Error GetArchivesInfo(const UriList& archivesUri, const Credentials&,
                                  std::vector<ArchiveManagement::ArchiveInfo>& archivesInfo) override
    {
        Common::Error r = Answer(2, "GetArchivesInfo");
        if (r.IsSuccess()) {
            // One entry for each URI, in the order given, with ArchiveUri set and the other
            // members at their defaults. An empty request gives an empty list.
            archivesInfo.clear();
            for (const Text& uri : archivesUri) {
                archivesInfo.emplace_back();
                archivesInfo.back().ArchiveUri = uri;
            }
        }
        return r;
    }
    // From here to CreateArchive2 the methods journal the call and return the fixture's result;
    // their out-arguments stay as the caller passed them.
    Common::Error GetSlicesUri(const Text&, const Text&, const Credentials&, const ArchiveManagement::SliceFilter&,
                               UriList&) override
    {
        return Answer(3, "GetSlicesUri");
    }
    Common::Error GetSlicesInfo(const UriList&, const Text&, const Credentials&,
                                const ArchiveManagement::GetSlicesInfoOptions&,
                                std::vector<ArchiveManagement::SliceInfo>&) override
    {
        return Answer(4, "GetSlicesInfo");
    }
    Common::Error GetComputer(const Text&, const Text&, const Credentials&, DiskManagement::Computer&) override
    {
        return Answer(5, "GetComputer");
    }
    Common::Error GetFileItems(const Text&, const Text&, const Credentials&, const Text&, FileManagement::BrowseFilter,
                               std::vector<FileManagement::Item>&) override
    {
        return Answer(6, "GetFileItems");
    }
    Common::Error CreateArchive(const Text&, const Credentials&, const uint32_t&,
                                const ArchiveManagement::ArchiveSettings&, Text&) override
    {
        return Answer(7, "CreateArchive");
    }
    Common::Error Validate(const UriList&, const Text&, const Credentials&) override { return Answer(8, "Validate"); }
    Common::Error DeleteSlices(const UriList&, const Text&, const Credentials&) override
    {
        return Answer(9, "DeleteSlices");
    }
    Common::Error DeleteSlicesByFilter(const Text&, const Text&, const Credentials&,
                                       const ArchiveManagement::DeleteSliceFilter&) override
    {
        return Answer(10, "DeleteSlicesByFilter");
    }
    Common::Error DeleteArchives(const UriList&, const Credentials&) override { return Answer(11, "DeleteArchives"); }
    Common::Error ReindexArchive(const Text&, const Text&, const Credentials&, const Text&, uint32_t) override
    {
        return Answer(12, "ReindexArchive");
    }
    Common::Error ReindexLocation(const Text&, const UriList&, const Text&, const Credentials&) override
    {
        return Answer(13, "ReindexLocation");
    }
    Common::Error FindArchive(const Text&, const Text&, const Credentials&, ArchiveManagement::ArchiveInfo&) override
    {
        return Answer(14, "FindArchive");
    }
    Common::Error Consolidate(const Text&, const Text&, const Credentials&,
                              const ArchiveManagement::ConsolidateOptions&) override
    {
        return Answer(15, "Consolidate");
    }
    Common::Error GetFileItemInfo(const Text&, const Text&, const Credentials&, const Text&,
                                  FileManagement::GetFileInfoOptions, FileManagement::Item&) override
    {
        return Answer(16, "GetFileItemInfo");
    }
    Common::Error ResolveFileItems(const Text&, const Text&, const Credentials&, const UriList&,
                                   std::vector<UriList>&) override
    {
        return Answer(17, "ResolveFileItems");
    }
    // Has its own number, so its fixture (161/18.xml) is separate from that of
    // DeleteSlicesByFilter (161/10.xml).
    Common::Error DeleteSlicesByFilter2(const Text&, const Text&, const Credentials&,
                                        const ArchiveManagement::DeleteSliceFilter2&) override
    {
        return Answer(18, "DeleteSlicesByFilter2");
    }
    Common::Error Export(const UriList&, const Credentials&, const Text&, const Text&, const Credentials&, const Text&,
                         const ArchiveManagement::ArchiveSettings&, Text&) override
    {
        return Answer(19, "Export");
    }
    Common::Error CreateArchive2(const Text&, const Credentials&, uint32_t, const ArchiveManagement::ArchiveSettings&,
                                 const Core::Optional<ArchiveManagement::ArchiveSecurity>&, Text&) override
    {
        return Answer(20, "CreateArchive2");
    }

private:
    // The common path of the methods above: the number picks the fixture and appears in the
    // journal, so it has to be the method's number in component 161. Just the <result> of the
    // fixture is used here, not its delay, dropped peer or <out>.
    static Common::Error Answer(uint32_t method, const char* name)
    {
        // Written first, so that a call whose fixture is broken or reports a failure still leaves
        // its line.
        AppendToJournal(InProcessJournalLine(method, name));
        pugi::xml_document doc;
        Common::Error failure;
        // `failure` is a success value when there is no fixture and holds the parse error when
        // there is a bad one, so returning it covers both.
        if (!LoadFixture(161, method, doc, failure))
            return failure;
        return FixtureResult(doc.child("fixture"));
    }
};

// The disk manager as a component of the caller's own process offers it. A task view is
// that of a machine with one disk (ID 1) and one volume on it, "C:" (Strid
// "\\?\Volume{c}"), its script "initial script" (ApplySources adds to it).
class InProcessDiskManager : public DiskManagement::DiskManagerComponent {
public:
    Common::Error CreateTaskView(boost::shared_ptr<DiskManagement::View>& view,
                                 const DiskManagement::DiskViewRequest&) override
    {
        Common::Error r = Answer(2, "CreateTaskView");
        // A failing fixture leaves the caller's `view` unchanged.
        if (r.IsFailure())
            return r;
        auto disk = boost::make_shared<DiskManagement::Disk>();
        disk->ID = 1;
        auto extent = boost::make_shared<DiskManagement::SubDisk>();
        // Has to equal the ID of the disk above: this number is what links the volume's space to
        // its disk.
        extent->DiskID = 1;
        auto space = boost::make_shared<DiskManagement::Space>();
        space->SubDisks.push_back(extent);
        space->SpaceVolume = boost::make_shared<DiskManagement::Volume>();
        space->SpaceVolume->Letter = u"C:";
        space->SpaceVolume->Strid = u"\\\\?\\Volume{c}";
        auto group = boost::make_shared<DiskManagement::DiskGroup>();
        group->Spaces.push_back(space);
        auto computer = boost::make_shared<DiskManagement::Computer>();
        computer->Disks.push_back(disk);
        computer->Groups.push_back(group);
        // The view is assigned after the whole computer has been put together, and it shares
        // ownership of that computer through Source.
        view = boost::make_shared<DiskManagement::View>();
        view->Source = computer;
        view->Script = "initial script";
        return r;
    }
    // As the disk manager folds the parameters into the view's script, this one writes the
    // kind and the set of the backup there: "initial script BackupType=2 BackupLevel=1", each
    // only when present. So the "Perform" of each task shows what its task asked for.
    Common::Error ApplySources(const boost::shared_ptr<DiskManagement::View>& view,
                               const PolicyManagement::DiskSourceSelection&,
                               const PolicyManagement::DiskBackupParameters& parameters) override
    {
        Common::Error r = Answer(3, "ApplySources");
        // A null view is accepted: the call is journalled and succeeds without changing anything.
        if (r.IsFailure() || !view)
            return r;
        // The script is built from the start each time and not appended to the view's present one,
        // so a second call replaces the parameters of the first. The text matches the one that
        // CreateTaskView sets.
        std::string script = "initial script";
        if (parameters.BackupType.HasValue())
            script += " BackupType=" + std::to_string(parameters.BackupType.Value());
        if (parameters.BackupLevel.HasValue())
            script += " BackupLevel=" + std::to_string(parameters.BackupLevel.Value());
        view->Script = script;
        return r;
    }
    // Leaves the view's script as it is; the journal line is the trace that the commands were
    // applied.
    Common::Error ApplyCommands(const boost::shared_ptr<DiskManagement::View>&,
                                const PolicyManagement::DiskBackupCommands&) override
    {
        return Answer(16, "ApplyCommands");
    }

private:
    // Works like the archive manager's Answer, with the fixtures and journal lines of component
    // 149.
    static Common::Error Answer(uint32_t method, const char* name)
    {
        AppendToJournal(InProcessJournalLine(149, method, name));
        pugi::xml_document doc;
        Common::Error failure;
        if (!LoadFixture(149, method, doc, failure))
            return failure;
        return FixtureResult(doc.child("fixture"));
    }
};

// The location manager of the caller's own process: its answers come from the fixtures of
// 154 (1 ResolveLocation, 2 GetLocations, 3 CreateLocation), whose <out> holds the
// location's "Uri", "Kind" and "Address"; a created location's URI is the definition's with
// "/created" appended.
class InProcessLocationManager : public LocationManagement::LocationManager {
public:
    // The location comes from the fixture whatever URI was asked for. Without a fixture the call
    // succeeds with an empty Uri and Address and Kind 0.
    Common::Error ResolveLocation(const std::u16string&, const Common::Credentials&, bool,
                                  LocationManagement::LocationInfo& location) override
    {
        pugi::xml_document doc;
        Common::Error r = Answer(1, "ResolveLocation", doc);
        if (r.IsSuccess())
            location = FromFixture(doc);
        return r;
    }
    Common::Error GetLocations(const LocationManagement::LocationUriList& uris, bool, bool,
                               LocationManagement::LocationList& locations) override
    {
        pugi::xml_document doc;
        Common::Error r = Answer(2, "GetLocations", doc);
        if (r.IsSuccess()) {
            locations.clear();
            for (const std::u16string& uri : uris) {
                // The one fixture is repeated for each URI. If it has no "Uri", the requested one
                // is filled in, so two requested URIs give two entries that differ in Uri alone.
                locations.push_back(FromFixture(doc));
                if (locations.back().Uri.empty())
                    locations.back().Uri = uri;
            }
        }
        return r;
    }
    // On a failure `uri` keeps the value the caller gave it.
    Common::Error CreateLocation(const LocationManagement::LocationDefinition& definition, const std::u16string&,
                                 std::u16string& uri) override
    {
        pugi::xml_document doc;
        Common::Error r = Answer(3, "CreateLocation", doc);
        if (r.IsSuccess())
            uri = definition.Uri + u"/created";
        return r;
    }

private:
    // Hands the loaded document back, since the callers that describe a location still need its
    // <out>. After a missing fixture the document is empty, and FromFixture reads defaults from
    // it.
    static Common::Error Answer(uint32_t method, const char* name, pugi::xml_document& doc)
    {
        AppendToJournal(InProcessJournalLine(154, method, name));
        Common::Error failure;
        if (!LoadFixture(154, method, doc, failure))
            return failure;
        return FixtureResult(doc.child("fixture"));
    }
    static LocationManagement::LocationInfo FromFixture(const pugi::xml_document& doc)
    {
        const pugi::xml_node out = doc.child("fixture").child("out");
        LocationManagement::LocationInfo info;
        info.Uri = Common::Utf8ToWide(out.child("Uri").text().as_string());
        info.Kind = out.child("Kind").text().as_int();
        info.Address = Common::Utf8ToWide(out.child("Address").text().as_string());
        return info;
    }
};

ScriptedLocationComponent::ScriptedLocationComponent() : m_manager(new InProcessLocationManager())
{
    // Registers a raw pointer, while m_manager keeps the ownership, so the manager has to live as
    // long as the component offers it.
    Register<LocationManagement::LocationManager>(m_manager.get());
}

// Defined in this file, where InProcessLocationManager is a complete type and can be deleted.
ScriptedLocationComponent::~ScriptedLocationComponent() = default;

// Components 161 and 149 also offer an interface to callers of their own process; the other
// numbers are served through their stub alone.
ScriptedComponent::ScriptedComponent(uint32_t number, std::string name, const Core::ComponentInfo& info)
    : m_number(number), m_name(std::move(name)), m_info(info)
{
    if (number == 161) {
        m_archiveManager.reset(new InProcessArchiveManager());
        Register<ArchiveManagement::ArchiveManager>(m_archiveManager.get());
    }
    if (number == 149) {
        m_diskManager.reset(new InProcessDiskManager());
        Register<DiskManagement::DiskManagerComponent>(m_diskManager.get());
    }
}

ScriptedComponent::~ScriptedComponent() = default;

// Short form for the archive manager, component 161.
std::string InProcessJournalLine(uint32_t method, const std::string& name)
{
    return InProcessJournalLine(161, method, name);
}

// Gives for example {"component":149,"method":2,"name":"CreateTaskView","in_process":true}. The
// last member tells these lines from those of dispatched calls, which carry "version" and
// "arguments" instead.
std::string InProcessJournalLine(uint32_t component, uint32_t method, const std::string& name)
{
    return "{\"component\":" + std::to_string(component) + ",\"method\":" + std::to_string(method) +
           ",\"name\":" + Quoted(name) + ",\"in_process\":true}";
}

// Returns "" when the body does not parse, an empty one included, and "[]" for a call without
// arguments. JournalLine turns the first into null, so the two stay distinct in the journal.
std::string ArgumentTreeJson(const std::vector<uint8_t>& parameters)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(parameters.data(), parameters.size()))
        return "";
    std::string out;
    FieldsJson(CallField(doc), out);
    return out;
}

// The name is taken from the packet and not from a table: "request_DiskManager_CreateTaskView"
// gives "CreateTaskView" for the component name "DiskManager". A field without that prefix is
// returned whole, and a body that does not parse gives "".
std::string MethodNameOf(const std::vector<uint8_t>& parameters, const std::string& componentName)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(parameters.data(), parameters.size()))
        return "";
    const std::string field = CallField(doc).name();
    const std::string prefix = "request_" + componentName + "_";
    return field.compare(0, prefix.size(), prefix) == 0 ? field.substr(prefix.size()) : field;
}

// `arguments` goes in as it stands, without quoting, so it has to be finished JSON such as
// ArgumentTreeJson returns, or empty.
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
    // Serves as a check that the component's table knows the method; the entry it yields is not
    // used. An unknown number is refused before anything is journalled.
    m_component.Info().GetMethodInfo(inTable, methodId, entry);
    if (inTable.IsFailure())
        Binding::Detail::ThrowUnknownComponentMethod(kSiteUnknownMethod, methodId);
    const std::vector<uint8_t> parameters(body, body + length);
    const std::string name = MethodNameOf(parameters, m_component.GetName());
    // Journalled when the routine is made, before it runs, so a call is on record while its
    // fixture's delay is still going on. The fixture itself is read later, in Invoke().
    AppendToJournal(JournalLine(m_component.GetNumber(), methodId, name, interfaceVersion,
                                ArgumentTreeJson(parameters)));
    Binding::Detail::RoutineDescriptor descriptor{m_component.GetName(), name, interfaceVersion};
    routine.reset(new ScriptedRoutine(descriptor, handler, m_component.GetNumber(), methodId));
}

std::vector<ScriptedEntry> MakeScriptedComponents()
{
    // The number selects the fixtures and the in-process interface, and the name has to match the
    // one in the packets' "request_<name>_" prefix for MethodNameOf to strip it.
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
        // The stub refers to the component it is built on. The component lives on the heap, so
        // moving the entry into the vector or the list does not change its address.
        e.stub.reset(new ScriptedStub(*e.component));
        entries.push_back(std::move(e));
    }
    return entries;
}

// The first holder of a number wins. With a list that already contains 219, the scripted redirect
// manager is dropped and the other four are added, so this has to run after the agent's own
// components are in the list.
void AppendScriptedComponents(Core::ComponentList& list)
{
    for (ScriptedEntry& e : MakeScriptedComponents()) {
        const uint32_t number = e.component->GetNumber();
        // Checked against the growing list, and entries without a component are passed over.
        const bool held = std::any_of(list.begin(), list.end(), [number](const Core::ComponentListEntry& entry) {
            return entry.component && entry.component->GetNumber() == number;
        });
        if (held)
            continue;
        Core::ComponentListEntry entry;
        // Component and stub move together, so the stub's reference still points to the component
        // in the same entry.
        entry.component = std::move(e.component);
        entry.stub = std::move(e.stub);
        list.push_back(std::move(entry));
    }
}

}  // namespace OutsideComponents
