/*
 * Turns product files into a set of products, each holding its configurations in a map by GUID
 * text. LoadProducts takes the paths from the catalogue and gives them one by one to
 * LoadProductFile, whose root element decides between the internal product and a product list.
 * Both ways end in CreateConfiguration, which picks the class of each configuration. Files are
 * read in catalogue order, and that order decides which product, text and configuration came first
 * when GUIDs meet again.
 */
#include "builder/product_impl.h"

#include "builder/builder_error.h"
#include "builder/common_configuration_impl.h"
#include "builder/product_catalogue.h"
#include "common/text.h"
#include "common/trace.h"
#include "fs/file_system.h"

#include <memory>

namespace Builder {

namespace {

const uint16_t kDefaultOrder = 32767;
const size_t kGuidLength = 38;

// A missing child and an empty one both give an empty string, so optional texts need no check by
// the caller.
Processor::String TextOf(const xml_parser::tag& element, const char* name)
{
    const xml_parser::tag* child = element.find_child(name);
    return child ? Processor::String(child->get_text()) : Processor::String();
}

Processor::String SplashNameOf(const xml_parser::tag& element)
{
    const xml_parser::tag* splash = element.find_child("splash");
    return splash ? Processor::String(splash->get_wide_attribute("name")) : Processor::String();
}

std::unique_ptr<Processor::InterfaceIterator> IterateConfigurations(const ConfigurationMap& map,
                                                                    const Processor::RefObject* keeper)
{
    // The map belongs to the keeper, so the iterator is handed a counted reference to it along
    // with the map; a walk must not outlast the product whose entries it visits.
    return Processor::PairedStlIterator(map, Processor::AutoRef<const Processor::RefObject>(keeper));
}

Processor::AutoRef<Configuration> Find(const ConfigurationMap& map, const std::string& key)
{
    // Uses find, not the index operator, so looking up an unknown key adds no entry.
    auto it = map.find(key);
    return it == map.end() ? Processor::AutoRef<Configuration>() : it->second;
}

// The directory a product file's paths are read against.
std::unique_ptr<i_dir> BaseDirectory(i_dir* directory)
{
    // The caller keeps its directory, while this function returns one that its own caller owns;
    // opening "." gives a separate object for the same place. If that fails, the current directory
    // is used.
    if (directory) {
        std::unique_ptr<i_dir> self = directory->OpenDir(u".");
        if (self)
            return self;
    }
    return OpenCurrentDirectory();
}

void LoadProductList(const Processor::AutoRef<ProductsImpl>& products, const xml_parser::tag& root, i_dir* directory)
{
    // Looked up once for the whole file, as the fallback for each product element without a "guid"
    // of its own.
    const xml_parser::tag* rootGuid = root.find_child("guid");
    for (const auto& element : root.children()) {
        if (element->name() != "product")
            continue;
        const xml_parser::tag* guid = element->find_child("guid");
        // Must be noted before the fallback replaces `guid`, because it later picks both the
        // constructor and the element whose configurations are read.
        bool ownGuid = guid != nullptr;
        if (!guid)
            guid = rootGuid;
        if (!guid)
            continue;
        std::string key = ProductKey(guid->get_text());
        // The empty key is the internal product's, which product elements do not extend.
        if (key.empty())
            continue;
        // The try block covers one element, so an error costs that element only and the loop goes
        // on with the next.
        try {
            Processor::AutoRef<Product> stored = products->FindProduct(key);
            if (stored) {
                // A known product reads the element itself, also in the root-guid form. So with a
                // root guid the first product element brings in the root's configurations, and a
                // second one adds its own children and its own splash name.
                if (ProductImplBase* existing = dynamic_cast<ProductImplBase*>(stored.Get()))
                    existing->LoadElement(*element, directory);
                continue;
            }
            Processor::AutoRef<ProductImpl> made =
                ownGuid ? Processor::Create<ProductImpl>(*element) : Processor::Create<ProductImpl>(*element, root);
            // Loaded before it is stored: an error in a configuration leaves the set without a
            // half-filled product. Both constructors cut the GUID with ProductKey, so the key
            // stored below equals the one searched for above.
            made->LoadElement(ownGuid ? *element : root, directory);
            products->SetProduct(made->GetGuid(), made);
        } catch (const Common::Error& e) {
            Common::Trace::LogError(Common::Trace::kError, e);
        }
    }
}

}  // namespace

Processor::AutoRef<Configuration> CreateConfiguration(Product* product, const xml_parser::tag& element,
                                                      i_dir* directory, const Processor::String& splashName,
                                                      uint16_t productOrder)
{
    // Stays empty when no branch matches; the cast of the null pointer at the end is null too, so
    // the caller gets an empty reference, not an error.
    Processor::AutoRef<DisplayableConfigurationImpl> made;
    if (element.find_child("dosexe"))
        made = Processor::Create<DosConfigurationImpl>(product, element, directory, splashName, productOrder);
    else if (element.find_child("kernel") || element.find_child("kernel64"))
        made = Processor::Create<LinuxConfigurationImpl>(product, element, directory, splashName, productOrder);
    else if (element.find_child("pxeboot"))
        made = Processor::Create<PXEConfigurationImpl>(product, element, directory, splashName, productOrder);
    // The configuration as its casts answer it: through the displayable interface.
    return Processor::AutoRef<Configuration>(static_cast<DisplayableConfiguration*>(made.Get()));
}

std::string ProductKey(const std::u16string& guidText)
{
    // Cuts first and narrows afterwards, with no check of braces or digits. A text of 42
    // characters keeps its first 38, and a shorter one is kept whole.
    return Common::NarrowAscii(guidText.substr(0, kGuidLength));
}

// ---- ProductImplBase --------------------------------------------------------------------------

ProductImplBase::~ProductImplBase() = default;

std::unique_ptr<Processor::InterfaceIterator> ProductImplBase::CreateIterator(const Processor::AutoRef<Processor::Interface>&)
{
    // The argument is not used. The class has two interface bases, and the cast says that the
    // reference is taken through the Product one.
    return IterateConfigurations(m_configurations, static_cast<Product*>(this));
}

Processor::AutoRef<Configuration> ProductImplBase::FindConfiguration(const std::string& key) const
{
    return Find(m_configurations, key);
}

Processor::AutoRef<Configuration> ProductImplBase::CreateConfiguration(const xml_parser::tag& element,
                                                                       i_dir* directory,
                                                                       const Processor::String& splashName)
{
    // Passes on m_order as it is now, so the order has to be set before LoadElement runs; the
    // ProductImpl constructors see to that.
    return Builder::CreateConfiguration(this, element, directory, splashName, m_order);
}

void ProductImplBase::LoadElement(const xml_parser::tag& element, i_dir* directory)
{
    // Read once from the element at hand, so configurations merged in from a second element carry
    // that element's splash name, not the first one's.
    Processor::String splash = SplashNameOf(element);
    for (const auto& child : element.children()) {
        if (child->name() != "configuration")
            continue;
        Processor::AutoRef<Configuration> configuration = CreateConfiguration(*child, directory, splash);
        if (!configuration)
            continue;
        // When the GUID is already there, emplace changes nothing and returns the stored entry,
        // whose priority is then compared. Priorities 1 then 1 keep the first, 1 then 2 take the
        // second, and 2 then 1 keep the first.
        auto placed = m_configurations.emplace(configuration->GetGuid(), configuration);
        if (!placed.second && configuration->GetPriority() > placed.first->second->GetPriority())
            placed.first->second = configuration;
    }
}

// ---- ProductImpl ------------------------------------------------------------------------------

ProductImpl::ProductImpl(const xml_parser::tag& product)
    : ProductImplBase(kDefaultOrder), IconReader(product)
{
    const xml_parser::tag* guid = product.find_child("guid");
    if (guid)
        m_guid = ProductKey(guid->get_text());
    const xml_parser::tag* title = product.find_child("title");
    // Only the element has to exist; an empty "title" is accepted and gives an empty title.
    if (!title)
        ThrowMalformedElement(0x0018006900000010ull);
    m_title = Processor::String(title->get_text());
    m_description = TextOf(product, "description");
    m_version = TextOf(product, "version");
    m_language = TextOf(product, "language");
    // The mask keeps the low 16 bits before the cast: 70000 becomes 70000 - 65536 = 4464. Without
    // an "order" element the value from the base constructor stays.
    if (const xml_parser::tag* order = product.find_child("order"))
        m_order = static_cast<uint16_t>(order->get_int_attribute("value", kDefaultOrder) & 0xFFFFu);
}

ProductImpl::ProductImpl(const xml_parser::tag& product, const xml_parser::tag& root)
    : ProductImplBase(0), IconReader(root), m_title(product.get_text())
{
    // Description, version and language stay empty in this form, even if the root has such
    // children.
    if (const xml_parser::tag* guid = root.find_child("guid"))
        m_guid = ProductKey(guid->get_text());
}

ProductImpl::~ProductImpl() = default;

Processor::QueryResult ProductImpl::QueryInterface(uint32_t number)
{
    // The list decides what a cast to this product can succeed with. Sortable and
    // ProductImplementationDetails are here but not in InternalProduct, so callers can tell the
    // two apart by casting.
    return Processor::QueryFor<Product, Processor::IfaceContainer, ProductsSetupDetails, Sortable,
                               ProductImplementationDetails>(this, number);
}

uint32_t ProductImpl::Compare(const Processor::AutoRef<Processor::Interface>& other)
{
    return CompareOrder<ProductImplementationDetails>(m_order, other);
}

void ProductImpl::WriteSetup(MediumWriter& writer, FilePlacer& placer, xml_parser::tag& parent)
{
    // The five text elements are written even when their text is empty, so a reader of the setup
    // document finds them for each listed product. Icons follow, then the configurations in the
    // byte order of their GUID texts.
    xml_parser::tag* element = parent.add_child("product");
    element->add_child("language")->set_text(m_language.ToWide());
    element->add_child("version")->set_text(m_version.ToWide());
    element->add_child("guid")->set_text(Common::WidenAscii(m_guid));
    element->add_child("title")->set_text(m_title.ToWide());
    element->add_child("description")->set_text(m_description.ToWide());
    WriteIcons(writer, placer, *element);
    for (const auto& entry : m_configurations) {
        Processor::AutoRef<ProductsSetupDetails> setup = Processor::Cast<ProductsSetupDetails>(entry.second);
        setup->WriteSetup(writer, placer, *element);
    }
}

// ---- InternalProduct --------------------------------------------------------------------------

InternalProduct::~InternalProduct() = default;

Processor::QueryResult InternalProduct::QueryInterface(uint32_t number)
{
    // With no Sortable here, a cast of the internal product to it comes back empty.
    return Processor::QueryFor<Product, Processor::IfaceContainer>(this, number);
}

std::unique_ptr<Processor::InterfaceIterator> InternalProduct::CreateIterator(const Processor::AutoRef<Processor::Interface>&)
{
    return IterateConfigurations(m_configurations, this);
}

Processor::AutoRef<Configuration> InternalProduct::FindConfiguration(const std::string& key) const
{
    return Find(m_configurations, key);
}

void InternalProduct::Load(const xml_parser::tag& root, i_dir* directory)
{
    for (const auto& child : root.children()) {
        if (child->name() != "configuration")
            continue;
        // Passes an empty splash name and order 0, since a "configurations" file describes no
        // product that could supply them.
        Processor::AutoRef<Configuration> configuration =
            Builder::CreateConfiguration(this, *child, directory, Processor::String(), 0);
        // The result of emplace is ignored on purpose of the merge rule: a second configuration of
        // the same GUID text is dropped, whatever its priority.
        if (configuration)
            m_configurations.emplace(configuration->GetGuid(), configuration);
    }
}

// ---- loading ----------------------------------------------------------------------------------

void LoadProductFile(const Processor::AutoRef<ProductsImpl>& products, const std::u16string& path, i_dir* directory)
{
    std::unique_ptr<i_dir> base = BaseDirectory(directory);
    if (!base)
        return;
    // Points into `path`, which the caller keeps alive for the whole call.
    const char16_t* name = path.c_str();
    i_dir::dir_ptr folder = base->OpenContainingDir(name);
    if (!folder)
        return;
    FilePtr file = folder->OpenFile(name, i_dir::OPEN_READ);
    if (!file || file->HasError())
        return;
    std::unique_ptr<xml_parser::tag> root = xml_parser::parse(*file);
    if (!root)
        return;
    if (root->name() != "configurations") {
        // The file's own folder is passed on, not `directory`, so package paths inside the file
        // are resolved beside it.
        LoadProductList(products, *root, folder.get());
        return;
    }
    Processor::AutoRef<InternalProduct> internal = Processor::Create<InternalProduct>();
    internal->Load(*root, folder.get());
    // Stored only after the whole file has loaded. If Load raises an error, the internal product
    // of an earlier file is still in the set.
    products->SetProduct(std::string(), internal);
}

Processor::AutoRef<Products> LoadProducts(i_dir* directory)
{
    std::vector<Processor::String> paths = ReadProductCatalogue();
    // An empty reference means that nothing is listed. Once a path is listed, the caller gets a
    // set, even if none of the files can be read.
    if (paths.empty())
        return {};
    Processor::AutoRef<ProductsImpl> products = ProductsImpl::Create();
    for (const Processor::String& path : paths)
        LoadProductFile(products, path.ToWide(), directory);
    return products;
}

}  // namespace Builder
