// The Windows application manifest and the AppStream metainfo, read as XML.
#include <gtest/gtest.h>
#include <QFile>
#include <QString>
#include <QXmlStreamReader>

#include <map>
#include <string>
#include <vector>

namespace {

// One element of a document: its path of local names from the root ("assembly/dependency"),
// its namespace, its attributes and its text.
struct Element {
  // Built from local names, so a namespace prefix in the document does not change it. The
  // namespace has to be checked through ns.
  std::string path;
  std::string ns;
  std::map<std::string, std::string> attributes;
  std::string text;
};

// Everything is copied out of the reader, so a Document stays usable after the file is closed.
struct Document {
  std::string version;
  std::string encoding;
  bool standalone = false;
  std::vector<Element> elements;  // in document order
  std::string error;              // empty when the document is well-formed

  // The elements at `path`, in document order.
  std::vector<const Element*> All(const std::string& path) const {
    // The pointers refer into elements, so they are valid only while this Document exists and its
    // list is unchanged. The path must match in full: "component" does not find "component/id".
    std::vector<const Element*> found;
    for (const Element& e : elements) {
      if (e.path == path) found.push_back(&e);
    }
    return found;
  }
};

// Reports failure through error and does not throw. Elements read before a syntax error stay in
// the list, so callers check error before they use the rest.
Document Parse(const char* path) {
  Document doc;
  QFile file(QString::fromUtf8(path));
  if (!file.open(QIODevice::ReadOnly)) {
    doc.error = "cannot open " + std::string(path);
    return doc;
  }
  QXmlStreamReader xml(&file);
  // A stack with the innermost element last. It holds indices because adding to doc.elements can
  // move the elements and would leave pointers dangling.
  std::vector<size_t> open;  // indices of the elements being read
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::StartDocument:
        doc.version = xml.documentVersion().toString().toStdString();
        doc.encoding = xml.documentEncoding().toString().toStdString();
        doc.standalone = xml.isStandaloneDocument();
        break;
      case QXmlStreamReader::StartElement: {
        Element e;
        // The parent's path is already complete, so one step is enough: "component/releases" gives
        // "component/releases/release". The root has no parent and is just its name.
        e.path = (open.empty() ? "" : doc.elements[open.back()].path + "/") +
                 xml.name().toString().toStdString();
        e.ns = xml.namespaceUri().toString().toStdString();
        for (const auto& a : xml.attributes()) {
          e.attributes[a.name().toString().toStdString()] = a.value().toString().toStdString();
        }
        // Taken before the element is added, so the current size is the index it is about to get.
        open.push_back(doc.elements.size());
        doc.elements.push_back(std::move(e));
        break;
      }
      case QXmlStreamReader::Characters:
        // Text can arrive in several pieces, so it is appended. It goes to the innermost open
        // element only, with its white space kept.
        if (!open.empty()) doc.elements[open.back()].text += xml.text().toString().toStdString();
        break;
      case QXmlStreamReader::EndElement:
        open.pop_back();
        break;
      default:
        break;
    }
  }
  // After a syntax error atEnd() turns true, so the loop ends there and the error is picked up
  // here.
  if (xml.hasError()) doc.error = xml.errorString().toStdString();
  return doc;
}

TEST(ApplicationManifest, IsAStandaloneUtf8AssemblyManifest) {
  const Document doc = Parse(WORDCOUNT_MANIFEST_FILE);
  ASSERT_EQ(doc.error, "");
  EXPECT_EQ(doc.version, "1.0");
  EXPECT_EQ(doc.encoding, "UTF-8");
  EXPECT_TRUE(doc.standalone);
  // front() on an empty list would be undefined, so this has to stop the test.
  ASSERT_FALSE(doc.elements.empty());
  const Element& root = doc.elements.front();
  EXPECT_EQ(root.path, "assembly");
  EXPECT_EQ(root.ns, "urn:schemas-microsoft-com:asm.v1");
  // at() throws if the attribute is absent, which fails the test too.
  EXPECT_EQ(root.attributes.at("manifestVersion"), "1.0");
}

TEST(ApplicationManifest, AsksForCommonControls6AndNoElevation) {
  const Document doc = Parse(WORDCOUNT_MANIFEST_FILE);
  ASSERT_EQ(doc.error, "");
  // The path ignores namespaces, so a dependency placed under another namespace would be found as
  // well.
  const auto identities = doc.All("assembly/dependency/dependentAssembly/assemblyIdentity");
  ASSERT_EQ(identities.size(), 1u);
  const std::map<std::string, std::string> common_controls = {
      {"type", "win32"},
      {"name", "Microsoft.Windows.Common-Controls"},
      {"version", "6.0.0.0"},
      {"processorArchitecture", "*"},
      {"publicKeyToken", "6595b64144ccf1df"},
      {"language", "*"}};
  // The whole attribute set is compared, so an extra attribute fails as well as a wrong or missing
  // one.
  EXPECT_EQ(identities[0]->attributes, common_controls);

  const auto trust = doc.All("assembly/trustInfo");
  ASSERT_EQ(trust.size(), 1u);
  EXPECT_EQ(trust[0]->ns, "urn:schemas-microsoft-com:asm.v3");
  const auto levels =
      doc.All("assembly/trustInfo/security/requestedPrivileges/requestedExecutionLevel");
  ASSERT_EQ(levels.size(), 1u);
  const std::map<std::string, std::string> as_invoker = {{"level", "asInvoker"},
                                                         {"uiAccess", "false"}};
  EXPECT_EQ(levels[0]->attributes, as_invoker);
}

TEST(Metainfo, NamesTheDesktopEntryAndTheProjectVersion) {
  const Document doc = Parse(WORDCOUNT_METAINFO_FILE);
  ASSERT_EQ(doc.error, "");
  // Fatal, because the next line indexes the result. Exactly one id also rules out a second,
  // conflicting one.
  ASSERT_EQ(doc.All("component/id").size(), 1u);
  EXPECT_EQ(doc.All("component/id")[0]->text, WORDCOUNT_APP_ID);
  const auto launchables = doc.All("component/launchable");
  ASSERT_EQ(launchables.size(), 1u);
  // The text is compared exactly, so line breaks or spaces around the name inside the element
  // would fail the test.
  EXPECT_EQ(launchables[0]->text, std::string(WORDCOUNT_APP_ID) + ".desktop");
  const auto releases = doc.All("component/releases/release");
  ASSERT_FALSE(releases.empty());
  // The newest release comes first, and it is the one being built.
  EXPECT_EQ(releases[0]->attributes.at("version"), WORDCOUNT_VERSION);
}

}  // namespace
