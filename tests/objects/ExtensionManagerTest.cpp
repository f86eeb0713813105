/*
 * Drives the extension manager through registration, initialisation and deinitialisation, using
 * extensions that count the calls made to them. Registration gives an extension its ID and its
 * place below the SDK root; initialisation hands over the configuration and, if that succeeds,
 * adds the extension's node factory. The manager, the object store and the type registry are
 * shared instances, so what one test registers is still there for later tests in the same process.
 * Each test therefore uses names of its own and avoids relying on an exact total.
 */
#include <zentrova/engines/Extension.h>
#include <zentrova/engines/ExtensionManager.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/NodeFactory.h>
#include <zentrova/objects/ZentrovaObjectRegistry.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include "../support/CapturingLogDestination.h"
#include "../support/TestSinkNode.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zentrova;

namespace {

// A host extension that records how it is driven. It may fail its initialisation and may offer a
// node factory.
class RecordingExtension : public Extension {
public:
    // `failInitialize` makes deinitialize fail as well, and without a factory getNodeFactory
    // answers null.
    RecordingExtension(std::string name, bool failInitialize = false,
                       std::shared_ptr<NodeFactory> factory = nullptr)
        : name_(std::move(name)), failInitialize_(failInitialize), factory_(std::move(factory)) {}

    Result<void> initialize(const ZVAnyMap& configuration) override {
        // The call and its configuration are recorded before the failure is decided, so a failed
        // attempt is counted too.
        ++initializeCalls;
        lastConfiguration = configuration;
        if (failInitialize_)
            return Error{"model file missing"};
        return {};
    }
    Result<void> deinitialize() override {
        ++deinitializeCalls;
        if (failInitialize_)
            return Error{"was never up"};
        return {};
    }
    std::string getName() const override { return name_; }
    std::string getDescription() const override { return "Records how it is driven."; }
    std::shared_ptr<NodeFactory> getNodeFactory() override {
        // Counted so that a test can tell a factory never asked for from one that was asked for
        // and not used.
        ++factoryRequests;
        return factory_;
    }

    int initializeCalls = 0;
    int deinitializeCalls = 0;
    int factoryRequests = 0;
    ZVAnyMap lastConfiguration;

private:
    std::string name_;
    bool failInitialize_;
    std::shared_ptr<NodeFactory> factory_;
};

// A factory of one type, "Probe" (a fixture sink), under the given prefix.
class PrefixedFactory : public NodeFactory {
public:
    // Borrows the fixture sink's type information and changes only its namespace and type, so
    // prefix "Ext" makes the node available as "Ext.Probe".
    explicit PrefixedFactory(std::string prefix) : prefix_(std::move(prefix)) {
        NodeTypeInfo info = test::TestSinkNode::getNodeTypeInfo();
        info.nodeNamespace = prefix_;
        info.type = "Probe";
        registerNode(info, [](const ZVAnyMap& configuration) -> std::unique_ptr<Node> {
            return std::make_unique<test::TestSinkNode>(configuration);
        });
    }
    std::string getNodeTypePrefix() const override { return prefix_; }

private:
    std::string prefix_;
};

ExtensionManager& manager() {
    return ExtensionManager::getInstance();
}

// The first entry with this subtype decides. Comparing the description as well shows that the
// entry was filled from a RecordingExtension and not merely from its name.
bool hasExtensionType(const std::string& name) {
    for (const auto& map : ZentrovaObjectRegistry::getInstance().getObjectTypesForType("extension"))
        if (map.get<std::string>("subtype") == name)
            return map.get<std::string>("description") == "Records how it is driven.";
    return false;
}

} // namespace

TEST(ExtensionManager, RegisteringFilesTheExtensionBelowTheRoot) {
    test::CapturingLogDestination log(LogLevel::Info);
    auto vad = std::make_shared<RecordingExtension>("vad");
    manager().registerExtension(vad);

    EXPECT_EQ(vad->getObjectID(), "vad");
    EXPECT_EQ(vad->getParentObject(), &ZentrovaSDK::getInstance());
    EXPECT_EQ(vad->getURI(), "zentrova.vad");
    EXPECT_EQ(ZentrovaObjectStore::getInstance().findObjectByURI("zentrova.vad"), vad.get());
    EXPECT_TRUE(hasExtensionType("vad"));
    EXPECT_TRUE(log.contains("[ExtensionManager] Registered vad extension."));
    EXPECT_EQ(vad->initializeCalls, 0) << "registering does not initialise";
}

TEST(ExtensionManager, SecondExtensionWithTheSameNameIsLoggedAndLeftAlone) {
    auto first = std::make_shared<RecordingExtension>("dup");
    auto second = std::make_shared<RecordingExtension>("dup");
    manager().registerExtension(first);
    // Capturing starts after the first registration, so the warning can only come from the second.
    test::CapturingLogDestination log(LogLevel::Warning);
    manager().registerExtension(second);

    EXPECT_TRUE(log.contains("[ExtensionManager] Extension with dup name has been already registered."));
    EXPECT_EQ(second->getObjectID(), "");
    EXPECT_EQ(second->getParentObject(), nullptr);
    EXPECT_EQ(ZentrovaObjectStore::getInstance().findObjectByID("dup"), first.get());
    // Initialising by name must reach the first holder of the name; the counters show which of the
    // two was driven.
    ASSERT_TRUE(manager().initializeExtension("dup", {}).isSuccess());
    EXPECT_EQ(first->initializeCalls, 1);
    EXPECT_EQ(second->initializeCalls, 0);
}

TEST(ExtensionManager, DynamicLoadWindowPrefixesNamesAndReportsTheFirst) {
    auto a = std::make_shared<RecordingExtension>("dynA");
    auto b = std::make_shared<RecordingExtension>("dynB");
    manager().beginDynamicExtensionLoad();
    manager().registerExtension(a);
    manager().registerExtension(b);
    // Both names get the prefix, but only the first one registered in the window is returned. The
    // window ends here, so "plainAfterWindow" below keeps its plain name.
    EXPECT_EQ(manager().endDynamicExtensionLoad(), "dynamic-dynA");
    EXPECT_EQ(a->getObjectID(), "dynamic-dynA");
    EXPECT_EQ(b->getURI(), "zentrova.dynamic-dynB");

    auto after = std::make_shared<RecordingExtension>("plainAfterWindow");
    manager().registerExtension(after);
    EXPECT_EQ(after->getObjectID(), "plainAfterWindow");

    manager().beginDynamicExtensionLoad();
    EXPECT_EQ(manager().endDynamicExtensionLoad(), "");
}

TEST(ExtensionManager, InitialisesWithItsMapAndAddsItsNodeFactory) {
    ZentrovaSDK::markInitializedForTesting();
    auto ext =
        std::make_shared<RecordingExtension>("withNodes", false, std::make_shared<PrefixedFactory>("Ext"));
    manager().registerExtension(ext);

    // The type is still unknown although the extension is registered, so the success further down
    // must come from initializeExtension adding the factory.
    ASSERT_TRUE(ZentrovaObjectFactory::createNode(ZVAnyMap{{"type", ZVAny("Ext.Probe")}}, nullptr).isError());
    const ZVAnyMap config{{"threshold", ZVAny(0.5f)}};
    ASSERT_TRUE(manager().initializeExtension("withNodes", config).isSuccess());
    EXPECT_EQ(ext->lastConfiguration.get<float>("threshold"), 0.5f);
    EXPECT_EQ(ext->factoryRequests, 1);

    const auto created = ZentrovaObjectFactory::createNode(ZVAnyMap{{"type", ZVAny("Ext.Probe")}}, nullptr);
    ASSERT_TRUE(created.isSuccess());
    // The result holds a raw pointer; the test takes ownership so that the node is freed.
    std::unique_ptr<ZentrovaObject> node(created.value());
    EXPECT_EQ(node->getObjectSubtype(), std::optional<std::string>("Ext.Probe"));
}

TEST(ExtensionManager, FailedInitialisationIsReturnedWithoutAskingForAFactory) {
    auto ext =
        std::make_shared<RecordingExtension>("broken", true, std::make_shared<PrefixedFactory>("Broken"));
    manager().registerExtension(ext);
    const auto result = manager().initializeExtension("broken", {});
    ASSERT_TRUE(result.isError());
    EXPECT_EQ(result.error().message, "model file missing");
    // This extension does have a factory, so zero requests means the manager stopped at the error.
    EXPECT_EQ(ext->factoryRequests, 0);
}

TEST(ExtensionManager, UnknownNamesAreReportedByName) {
    const auto init = manager().initializeExtension("ghost", {});
    ASSERT_TRUE(init.isError());
    EXPECT_EQ(init.error().message, "Extension ghost not found.");
    const auto deinit = manager().deinitializeExtension("ghost");
    ASSERT_TRUE(deinit.isError());
    EXPECT_EQ(deinit.error().message, "Extension ghost not found.");
}

TEST(ExtensionManager, DeinitialisingAllGoesOnPastFailures) {
    // "aaFailing" sorts before "zzFine", so a pass in name order meets the failure first and has
    // to go on to reach the other.
    auto failing = std::make_shared<RecordingExtension>("aaFailing", true);
    auto fine = std::make_shared<RecordingExtension>("zzFine");
    manager().registerExtension(failing);
    manager().registerExtension(fine);
    // This also reaches extensions left by earlier tests in the process; the checks hold because
    // each extension has its own counters.
    manager().deinitializeAllExtensions();
    EXPECT_EQ(failing->deinitializeCalls, 1);
    EXPECT_EQ(fine->deinitializeCalls, 1);
    // Deinitialising does not unregister: the name can be deinitialised again and the store still
    // finds the object.
    EXPECT_TRUE(manager().deinitializeExtension("zzFine").isSuccess());
    EXPECT_EQ(ZentrovaObjectStore::getInstance().findObjectByID("zzFine"), fine.get()) << "still registered";
}

TEST(ExtensionManager, ListsNamesInByteOrder) {
    // Byte order puts capitals first: "Alpha" comes before "alpha" because 'A' is 65 and 'a' is
    // 97. The extension registered as "gamma" is listed under its prefixed name, so it sorts by
    // "d".
    for (const char* name : {"beta", "Alpha", "alpha"})
        manager().registerExtension(std::make_shared<RecordingExtension>(name));
    manager().beginDynamicExtensionLoad();
    manager().registerExtension(std::make_shared<RecordingExtension>("gamma"));
    manager().endDynamicExtensionLoad();

    const auto names = manager().getExtensionNames();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Only presence is checked, as the list may also hold names from other tests.
    for (const char* name : {"Alpha", "alpha", "beta", "dynamic-gamma"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

TEST(ExtensionManager, NullExtensionIsRefused) {
    test::CapturingLogDestination log(LogLevel::Error);
    // Compared with the count beforehand, since the shared manager may already hold extensions.
    const auto before = manager().getExtensionNames().size();
    manager().registerExtension(nullptr);
    EXPECT_EQ(manager().getExtensionNames().size(), before);
    EXPECT_TRUE(log.contains("[ExtensionManager]"));
}
