/*
 * Tests ObjectIndex, which maps texts to lists of object pointers, mainly by running it beside a
 * std::map that receives the same changes. A long random run of adds and erases is compared at
 * intervals over a fixed set of look-alike texts. Further tests check that a list keeps its
 * address, that near-identical texts stay apart and that empty or absent texts are handled. The
 * pointers are made-up values that are compared and not followed.
 */
#include <zentrova/objects/ObjectIndex.h>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

using namespace zentrova;

namespace {

// Turns a number into a distinct pointer value without making an object. Adding 1 keeps fake(0)
// from being null: it gives 64, and fake(1) gives 128. The result must not be dereferenced.
ZentrovaObject* fake(std::size_t n) {
    return reinterpret_cast<ZentrovaObject*>(static_cast<std::uintptr_t>(n + 1) * 64);
}

// The index against a plain ordered map of the same texts: every text present or absent alike, each
// with its own list.
void expectSame(const ObjectIndex& index, const std::map<std::string, std::vector<ZentrovaObject*>>& reference,
                const std::vector<std::string>& texts) {
    // Equal sizes rule out leftover entries whose text is not in texts, which the loop alone would
    // miss.
    ASSERT_EQ(index.size(), reference.size());
    for (const std::string& text : texts) {
        const ObjectIndex::List* list = index.find(text);
        auto it = reference.find(text);
        if (it == reference.end()) {
            EXPECT_EQ(list, nullptr) << text;
            continue;
        }
        ASSERT_NE(list, nullptr) << text;
        EXPECT_EQ(*list, it->second) << text;
    }
}

// Addresses as the store files them: long shared beginnings, equal lengths, ends that differ by a
// digit, texts of every length up to past two words and the empty text.
std::vector<std::string> addressLikeTexts() {
    std::vector<std::string> texts{"", "a", "ab", "abc", "zentrova", "engine1", "engine10"};
    for (int e = 0; e < 6; ++e)
        for (int n = 0; n < 40; ++n)
            texts.push_back("zentrova.engine" + std::to_string(e) + ".graph" + std::to_string(e) + ".node" +
                            std::to_string(n));
    // Runs of x from 1 to 70 bytes, then the same lengths ending in y, so two texts of one length
    // differ in their last byte alone. With 7 short texts and 240 addresses this makes 387
    // distinct texts.
    for (std::size_t length = 1; length <= 70; ++length)
        texts.push_back(std::string(length, 'x'));
    for (std::size_t length = 1; length <= 70; ++length)
        texts.push_back(std::string(length - 1, 'x') + "y");
    return texts;
}

} // namespace

TEST(ObjectIndex, FindsWhatAMapFindsThroughAddsAndErasesInAnyOrder) {
    const std::vector<std::string> texts = addressLikeTexts();
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 random(7);
    ObjectIndex index;
    std::map<std::string, std::vector<ZentrovaObject*>> reference;
    for (int step = 0; step < 20000; ++step) {
        const std::string& text = texts[random() % texts.size()];
        // Adds outnumber erases at first, so the table grows through several sizes, then erases
        // win and it empties out again.
        const bool add = random() % 100 < (step < 10000 ? 70u : 30u);
        if (add) {
            ObjectIndex::List& list = index.listFor(text);
            list.push_back(fake(static_cast<std::size_t>(step)));
            reference[text].push_back(fake(static_cast<std::size_t>(step)));
        } else {
            // The text may well be absent at this point; erasing it must then change nothing, as
            // with the map.
            index.erase(text);
            reference.erase(text);
        }
        if (step % 500 == 0)
            expectSame(index, reference, texts);
    }
    expectSame(index, reference, texts);
}

TEST(ObjectIndex, KeepsAListWhereItIsWhileOtherTextsComeAndGo) {
    ObjectIndex index;
    ObjectIndex::List& kept = index.listFor("zentrova.engine1.graph1.kept");
    kept.push_back(fake(1));
    for (int i = 0; i < 1000; ++i)
        index.listFor("zentrova.engine1.graph1.node" + std::to_string(i)).push_back(fake(2));
    for (int i = 0; i < 1000; i += 2)
        index.erase("zentrova.engine1.graph1.node" + std::to_string(i));
    EXPECT_EQ(index.find("zentrova.engine1.graph1.kept"), &kept);
    EXPECT_EQ(kept, ObjectIndex::List{fake(1)});
    // 1000 nodes less the 500 even ones, plus the kept text, leaves 501.
    EXPECT_EQ(index.size(), 501u);
}

TEST(ObjectIndex, TellsApartTextsThatDifferInOneByteAnywhere) {
    const std::string base = "zentrova.engine12.graph34.mixerNode";
    ObjectIndex index;
    index.listFor(base).push_back(fake(0));
    for (std::size_t at = 0; at < base.size(); ++at) {
        std::string other = base;
        // Flipping the lowest bit changes one byte and keeps the length, as when 1 becomes 0, so
        // the length cannot give the difference away.
        other[at] = static_cast<char>(other[at] ^ 1);
        EXPECT_EQ(index.find(other), nullptr) << other;
        EXPECT_NE(ObjectIndex::hash(other), ObjectIndex::hash(base)) << other;
    }
    EXPECT_EQ(index.find(base.substr(0, base.size() - 1)), nullptr);
    EXPECT_EQ(index.find(base + "x"), nullptr);
    ASSERT_NE(index.find(base), nullptr);
}

TEST(ObjectIndex, AnswersNothingWhenEmptyAndAfterEverythingIsErased) {
    ObjectIndex index;
    EXPECT_EQ(index.find("anything"), nullptr);
    index.erase("anything");
    // Asking for a list creates the entry even if nothing is pushed, so both texts need erasing
    // before the size is 0 again.
    index.listFor("one");
    index.listFor("");
    index.erase("one");
    index.erase("");
    index.erase("one");
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.find("one"), nullptr);
    EXPECT_EQ(index.find(""), nullptr);
}
