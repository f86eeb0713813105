#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectResolver.h>
#include <zentrova/objects/ZentrovaObjectStore.h>
#include <zentrova/objects/ZentrovaObjectStoreDelegate.h>

#include "../support/CapturingLogDestination.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace zentrova;

namespace {

// Records what the store tells it, as "+id" and "-id".
class RecordingDelegate : public ZentrovaObjectStoreDelegate {
public:
    RecordingDelegate() { ZentrovaObjectStore::getInstance().addDelegate(this); }
    ~RecordingDelegate() override { ZentrovaObjectStore::getInstance().removeDelegate(this); }
    void objectStoreDidAddObject(ZentrovaObject* object) override { events.push_back("+" + object->getObjectID()); }
    void objectStoreWillRemoveObject(ZentrovaObject* object) override {
        events.push_back("-" + object->getObjectID());
    }
    std::vector<std::string> events;
};

// An object with an ID and a parent, filed on construction, as creators do.
struct Filed {
    Filed(const std::string& id, ZentrovaObject* parent, const std::string& type = "node") : object(type) {
        object.setObjectID(id);
        object.setParentObject(parent);
        ZentrovaObjectStore::getInstance().addObject(&object);
    }
    ZentrovaObject object;
};

// Destroyed during static destruction, after the test program's own work. Its destructor withdraws
// it from the store, which must still exist then: it is constructed before the store's first use, so
// a store torn down in reverse order of construction would already be gone.
ZentrovaObject objectDestroyedAtExit("node");

unsigned numberInId(const std::string& id, const std::string& prefix) {
    return static_cast<unsigned>(std::stoul(id.substr(prefix.size())));
}

} // namespace

// The store lives for the whole test program, so numbering is checked relative to where the
// counters stand.
TEST(ZentrovaObjectStore, HandsOutIDsPerKindAndSkipsNumbersInUse) {
    auto& store = ZentrovaObjectStore::getInstance();
    const std::string first = store.getNextNodeID();
    const unsigned n = numberInId(first, "node");
    EXPECT_EQ(store.getNextNodeID(), "node" + std::to_string(n + 1));

    ZentrovaObject root("zentrova");
    root.setObjectID("zentrova.test");
    Filed taken("node" + std::to_string(n + 2), &root);
    EXPECT_EQ(store.getNextNodeID(), "node" + std::to_string(n + 3));
    EXPECT_EQ(store.getNextNodeID(), "node" + std::to_string(n + 4));

    const std::string graph = store.getNextGraphID();
    EXPECT_EQ(graph.rfind("graph", 0), 0u);
    EXPECT_EQ(store.getNextGraphID(), "graph" + std::to_string(numberInId(graph, "graph") + 1))
        << "each kind counts on its own";
    EXPECT_EQ(store.getNextEngineID().rfind("engine", 0), 0u);
    EXPECT_EQ(store.getNextConnectionID().rfind("connection", 0), 0u);
}

TEST(ZentrovaObjectStore, RefusesAnObjectWithoutIDAndTellsNobody) {
    test::CapturingLogDestination log(LogLevel::Trace);
    RecordingDelegate delegate;
    ZentrovaObject anonymous("node");
    ZentrovaObjectStore::getInstance().addObject(&anonymous);

    EXPECT_TRUE(delegate.events.empty());
    auto all = ZentrovaObjectStore::getInstance().getAllObjects();
    EXPECT_EQ(std::count(all.begin(), all.end(), &anonymous), 0);
    EXPECT_TRUE(log.contains("[ZentrovaObject] URI requested but objectID is not set."));
    EXPECT_TRUE(log.contains("[ZentrovaObjectStore] Adding object with ID '' and URI ''."));
    EXPECT_TRUE(log.contains("[ZentrovaObjectStore] Cannot add object with empty ID."));
}

TEST(ZentrovaObjectStore, FilingTwiceKeepsOneEntryAndTellsObserversOnce) {
    RecordingDelegate delegate;
    ZentrovaObject root("zentrova");
    root.setObjectID("zentrova");
    Filed once("twice1", &root);
    ZentrovaObjectStore::getInstance().addObject(&once.object);

    auto all = ZentrovaObjectStore::getInstance().getAllObjects();
    EXPECT_EQ(std::count(all.begin(), all.end(), &once.object), 1);
    EXPECT_EQ(delegate.events, std::vector<std::string>{"+twice1"});
}

TEST(ZentrovaObjectStore, FindsObjectsByURIOrBareIDWithTheURIWinning) {
    auto& store = ZentrovaObjectStore::getInstance();
    Filed root("findRoot", nullptr, "zentrova");
    Filed engine("findEngine", &root.object, "engine");
    Filed decoy("findRoot.findEngine", &root.object, "engine");   // its ID is the engine's URI text

    EXPECT_EQ(store.findObjectByURI("findRoot.findEngine").value_or(nullptr), &engine.object);
    EXPECT_EQ(store.findObjectByURI("findEngine").value_or(nullptr), &engine.object);
    EXPECT_FALSE(store.findObjectByURI("findNothing").has_value());
    EXPECT_EQ(ZentrovaObjectResolver::getInstance().getObject("findEngine"), &engine.object);
    EXPECT_EQ(ZentrovaObjectResolver::getInstance().getObject("findNothing"), nullptr);

    // Lookups ask objects for their current names.
    engine.object.setObjectID("findRenamed");
    EXPECT_EQ(store.findObjectByURI("findRoot.findRenamed").value_or(nullptr), &engine.object);
    EXPECT_EQ(store.findObjectByID("findRenamed").value_or(nullptr), &engine.object);
}

// A bare ID is also the URI of an object without parent: that object answers before any object of
// the same ID further down a tree, even one filed earlier; without one, the first filed of that ID.
TEST(ZentrovaObjectStore, ABareIDFindsTheObjectWithoutParentBeforeAChildOfThatID) {
    auto& store = ZentrovaObjectStore::getInstance();
    Filed root("bareRoot", nullptr, "zentrova");
    Filed child("bareTwin", &root.object, "node");
    Filed lonelyChild("bareOnly", &root.object, "node");
    Filed laterChild("bareOnly", &root.object, "node");
    Filed top("bareTwin", nullptr, "engine");
    EXPECT_EQ(store.findObjectByURI("bareTwin").value_or(nullptr), &top.object);
    EXPECT_EQ(store.findObjectByID("bareTwin").value_or(nullptr), &child.object);
    EXPECT_EQ(store.findObjectByURI("bareOnly").value_or(nullptr), &lonelyChild.object);
    EXPECT_EQ(store.findObjectByURI("bareRoot.bareTwin").value_or(nullptr), &child.object);
    store.deleteObject(&top.object);
    EXPECT_EQ(store.findObjectByURI("bareTwin").value_or(nullptr), &child.object);
}

TEST(ZentrovaObjectStore, DeletingWithdrawsDescendantsDeepestFirstAndFreesNothing) {
    auto& store = ZentrovaObjectStore::getInstance();
    ZentrovaObject root("zentrova");
    root.setObjectID("zentrova");
    Filed engine("delEngine", &root, "engine");
    Filed graph("delGraph", &engine.object, "graph");
    Filed input("delInput", &graph.object);
    Filed output("delOutput", &graph.object);
    Filed other("delOther", &root, "engine");

    RecordingDelegate delegate;
    EXPECT_TRUE(store.deleteObject(&engine.object));
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"-delInput", "-delOutput", "-delGraph", "-delEngine"}));
    for (const char* id : {"delEngine", "delGraph", "delInput", "delOutput"})
        EXPECT_FALSE(store.findObjectByID(id).has_value()) << id;
    EXPECT_TRUE(store.findObjectByID("delOther").has_value());
    EXPECT_EQ(graph.object.getURI(), "zentrova.delEngine.delGraph") << "still alive, only withdrawn";

    // The owners delete them later; their destructors find nothing left to announce.
    delegate.events.clear();
    EXPECT_TRUE(store.deleteObject(&engine.object));
    EXPECT_TRUE(delegate.events.empty());

    ZentrovaObject neverFiled("node");
    neverFiled.setObjectID("neverFiled");
    EXPECT_TRUE(store.deleteObject(&neverFiled));
    EXPECT_TRUE(delegate.events.empty());
}

TEST(ZentrovaObjectStore, ListsChildrenAndWarnsAboutParentlessObjectsOtherThanTheRoot) {
    auto& store = ZentrovaObjectStore::getInstance();
    test::CapturingLogDestination log(LogLevel::Warning);
    Filed root("zentrova", nullptr, "zentrova");
    Filed orphan("graph7", nullptr, "graph");
    Filed a("childA", &root.object, "engine");
    Filed b("childB", &root.object, "engine");
    Filed grandchild("grandchild", &a.object);

    EXPECT_EQ(store.getChildObjects(&root.object), (std::vector<ZentrovaObject*>{&a.object, &b.object}));
    EXPECT_TRUE(log.contains("[ZentrovaObjectStore] Object with ID graph7 has no parent object."));
    EXPECT_FALSE(log.contains("Object with ID zentrova has no parent object."));
}

TEST(ZentrovaObjectStore, ListsIDsByObjectTypeInFilingOrder) {
    auto& store = ZentrovaObjectStore::getInstance();
    ZentrovaObject root("zentrova");
    root.setObjectID("zentrova");
    Filed e1("typeEngine1", &root, "engine");
    Filed n1("typeNode1", &root, "node");
    Filed e2("typeEngine2", &root, "engine");

    std::vector<std::string> engines = store.getObjectIDsForType("engine");
    auto first = std::find(engines.begin(), engines.end(), "typeEngine1");
    auto second = std::find(engines.begin(), engines.end(), "typeEngine2");
    ASSERT_NE(first, engines.end());
    ASSERT_NE(second, engines.end());
    EXPECT_LT(first, second);
    EXPECT_EQ(std::count(engines.begin(), engines.end(), "typeNode1"), 0);
    EXPECT_TRUE(store.getObjectIDsForType("noSuchType").empty());
}

TEST(ZentrovaObjectStore, ObserversMayUnsubscribeWhileBeingTold) {
    struct SelfRemoving : ZentrovaObjectStoreDelegate {
        int added = 0;
        void objectStoreDidAddObject(ZentrovaObject*) override {
            ++added;
            ZentrovaObjectStore::getInstance().removeDelegate(this);
        }
        void objectStoreWillRemoveObject(ZentrovaObject*) override {}
    } selfRemoving;
    RecordingDelegate after;
    ZentrovaObjectStore::getInstance().removeDelegate(&after);
    ZentrovaObjectStore::getInstance().addDelegate(&selfRemoving);
    ZentrovaObjectStore::getInstance().addDelegate(&after);

    ZentrovaObject root("zentrova");
    root.setObjectID("zentrova");
    Filed one("observed1", &root);
    Filed two("observed2", &root);
    EXPECT_EQ(selfRemoving.added, 1);
    EXPECT_EQ(after.events, (std::vector<std::string>{"+observed1", "+observed2"}));
}

TEST(ZentrovaObjectStore, ObjectsDestroyedAtProcessExitCanStillWithdrawThemselves) {
    objectDestroyedAtExit.setObjectID("destroyedAtExit");
    ZentrovaObjectStore::getInstance().addObject(&objectDestroyedAtExit);
    EXPECT_TRUE(ZentrovaObjectStore::getInstance().findObjectByID("destroyedAtExit").has_value());
    // The check itself happens at exit, under the address sanitizer.
}

// The indexes follow renames and moves of filed objects, and the URIs of their descendants with
// them; withdrawn objects and old addresses answer nothing.
TEST(ZentrovaObjectStore, LookupsFollowRenamesAndMovesDownTheTree) {
    auto& store = ZentrovaObjectStore::getInstance();
    Filed root("moveRoot", nullptr, "zentrova");
    Filed engineA("moveEngineA", &root.object, "engine");
    Filed engineB("moveEngineB", &root.object, "engine");
    Filed graph("moveGraph", &engineA.object, "graph");
    Filed node("moveNode", &graph.object);

    EXPECT_EQ(store.findObjectByURI("moveRoot.moveEngineA.moveGraph.moveNode").value_or(nullptr), &node.object);

    // Renaming an ancestor moves every address below it.
    engineA.object.setObjectID("moveEngineA2");
    EXPECT_FALSE(store.findObjectByURI("moveRoot.moveEngineA.moveGraph.moveNode").has_value());
    EXPECT_FALSE(store.findObjectByID("moveEngineA").has_value());
    EXPECT_EQ(store.findObjectByURI("moveRoot.moveEngineA2.moveGraph.moveNode").value_or(nullptr), &node.object);
    EXPECT_EQ(store.findObjectByURI("moveRoot.moveEngineA2").value_or(nullptr), &engineA.object);

    // So does moving it to another parent; the children index follows.
    graph.object.setParentObject(&engineB.object);
    EXPECT_FALSE(store.findObjectByURI("moveRoot.moveEngineA2.moveGraph").has_value());
    EXPECT_EQ(store.findObjectByURI("moveRoot.moveEngineB.moveGraph.moveNode").value_or(nullptr), &node.object);
    EXPECT_EQ(store.getChildObjects(&engineB.object), (std::vector<ZentrovaObject*>{&graph.object}));
    EXPECT_TRUE(store.getChildObjects(&engineA.object).empty());

    // Renaming through the property checks the new ID against the index.
    EXPECT_TRUE(node.object.setValue("objectID", ZVAny("moveEngineB")).isError());
    EXPECT_TRUE(node.object.setValue("objectID", ZVAny("moveNode2")).isSuccess());
    EXPECT_EQ(store.findObjectByID("moveNode2").value_or(nullptr), &node.object);
    EXPECT_EQ(store.findObjectByURI("moveRoot.moveEngineB.moveGraph.moveNode2").value_or(nullptr), &node.object);

    // Withdrawing the engine withdraws what hangs below it, under its current addresses.
    EXPECT_TRUE(store.deleteObject(&engineB.object));
    for (const char* uri : {"moveRoot.moveEngineB", "moveRoot.moveEngineB.moveGraph",
                            "moveRoot.moveEngineB.moveGraph.moveNode2", "moveNode2", "moveGraph"})
        EXPECT_FALSE(store.findObjectByURI(uri).has_value()) << uri;
    EXPECT_EQ(store.findObjectByURI("moveEngineA2").value_or(nullptr), &engineA.object);
}

// An object moved under a parent that is not filed yet is found under its full address once the
// parent is, and an unfiled object being renamed changes nothing filed.
TEST(ZentrovaObjectStore, ObjectsBelowAnUnfiledParentFollowItWhenItMoves) {
    auto& store = ZentrovaObjectStore::getInstance();
    Filed root("laterRoot", nullptr, "zentrova");
    ZentrovaObject engine("engine");
    engine.setObjectID("laterEngine");
    Filed node("laterNode", &engine);
    EXPECT_EQ(store.findObjectByURI("laterEngine.laterNode").value_or(nullptr), &node.object);

    engine.setParentObject(&root.object);
    EXPECT_EQ(store.findObjectByURI("laterRoot.laterEngine.laterNode").value_or(nullptr), &node.object);
    EXPECT_FALSE(store.findObjectByURI("laterEngine.laterNode").has_value());
    EXPECT_FALSE(store.findObjectByID("laterEngine").has_value());

    store.addObject(&engine);
    EXPECT_EQ(store.findObjectByURI("laterRoot.laterEngine").value_or(nullptr), &engine);
    engine.setObjectID("laterEngine2");
    EXPECT_EQ(store.findObjectByURI("laterRoot.laterEngine2.laterNode").value_or(nullptr), &node.object);
}

// Two objects at one address: the first filed answers, and the next once it is withdrawn.
TEST(ZentrovaObjectStore, TheFirstFiledOfTwoObjectsAtOneAddressAnswers) {
    auto& store = ZentrovaObjectStore::getInstance();
    Filed first("twinA", nullptr, "engine");
    Filed second("twinB", nullptr, "engine");
    second.object.setObjectID("twinA"); // direct renames are not checked
    EXPECT_EQ(store.findObjectByID("twinA").value_or(nullptr), &first.object);
    // A later filing renamed onto an older one's address still comes second.
    first.object.setObjectID("twinC");
    first.object.setObjectID("twinA");
    EXPECT_EQ(store.findObjectByURI("twinA").value_or(nullptr), &first.object);
    store.deleteObject(&first.object);
    EXPECT_EQ(store.findObjectByURI("twinA").value_or(nullptr), &second.object);
}

// Below an ancestor without ID (one still being built: a node files the graph it holds before it
// is named) a move re-indexes the descendants as their chain spells them, without a warning, and
// once the ancestor is named the descendants' URIs are built from its new one.
TEST(ZentrovaObjectStore, DescendantsOfAnObjectWithoutIDFollowItWithoutAWarning) {
    auto& store = ZentrovaObjectStore::getInstance();
    ZentrovaObject first("engine"), second("engine");
    first.setObjectID("namelessFirst");
    Filed child("namelessChild", &first);
    Filed grandchild("namelessGrandchild", &child.object);

    {
        test::CapturingLogDestination log(LogLevel::Warning);
        // The new parent has no ID: it is being built, nothing to warn of.
        child.object.setParentObject(&second);
        EXPECT_TRUE(log.lines().empty()) << log.lines().front().second;
    }
    EXPECT_EQ(store.findObjectByURI(".namelessChild.namelessGrandchild").value_or(nullptr),
              &grandchild.object);

    {
        test::CapturingLogDestination log(LogLevel::Warning);
        second.setObjectID("namelessSecond");
        EXPECT_TRUE(log.lines().empty());
    }
    EXPECT_EQ(store.findObjectByURI("namelessSecond.namelessChild").value_or(nullptr), &child.object);
    EXPECT_EQ(store.findObjectByURI("namelessSecond.namelessChild.namelessGrandchild").value_or(nullptr),
              &grandchild.object);
    EXPECT_FALSE(store.findObjectByURI(".namelessChild.namelessGrandchild").has_value());
}
