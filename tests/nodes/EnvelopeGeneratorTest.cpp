/*
 * Plays short scripts of gate changes and blocks through an envelope generator and compares the
 * values written with the expected curve. A script is run by `play`, which joins the blocks into
 * one sequence and notes the state after each; the case's own check then looks at positions in
 * that sequence. Positions follow from the times: at 48 kHz, 0.01 s is 480 values and 0.1 s is
 * 4800. The remaining tests call the generator directly for its getters, the 16-bit output, empty
 * blocks and the partial filling of a buffer.
 */
#include <zentrova/nodes/EnvelopeGenerator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace zentrova;

namespace {

constexpr unsigned kEnvelopeRate = 48000;

// The fields stand in the order of the generator's constructor arguments: three times in seconds,
// then two levels. The case table fills them by position.
struct Params {
    float attack, decay, release, peak, sustain;
};

// One step of a script: gate changes between blocks, then a block of `frames` values.
enum class Gate { Keep, Trigger, Release, TriggerThenRelease, ReleaseThenTrigger, SustainTo };
struct Step {
    Gate gate;
    unsigned frames;
    float value = 0.0f; // the new sustain level for SustainTo
};

struct Run {
    std::vector<float> values;              // every value written, blocks joined
    std::vector<ADSRState> stateAfterBlock; // the state each block left
    std::vector<size_t> blockStart;         // index of each block's first value
};

// Each call builds a new generator, so no case inherits state from another. Gate changes are made
// before the block of their step, which is where the generator takes them up.
Run play(const Params& p, const std::vector<Step>& script) {
    EnvelopeGenerator envelope(p.attack, p.decay, p.release, p.peak, p.sustain);
    Run run;
    for (const Step& step : script) {
        switch (step.gate) {
        case Gate::Keep:
            break;
        case Gate::Trigger:
            envelope.trigger();
            break;
        case Gate::Release:
            envelope.release();
            break;
        case Gate::TriggerThenRelease:
            envelope.trigger();
            envelope.release();
            break;
        case Gate::ReleaseThenTrigger:
            envelope.release();
            envelope.trigger();
            break;
        case Gate::SustainTo:
            envelope.setSustainLevel(step.value);
            break;
        }
        // -9 lies outside the levels the cases use, so a value that `generate` failed to write
        // shows up in the checks.
        std::vector<float> block(step.frames, -9.0f);
        envelope.generate(block.data(), step.frames, kEnvelopeRate);
        run.blockStart.push_back(run.values.size());
        run.values.insert(run.values.end(), block.begin(), block.end());
        run.stateAfterBlock.push_back(envelope.getState());
    }
    return run;
}

// `to` is exclusive. The comparison is exact because a held level is not the result of repeated
// addition. A failed ASSERT leaves only this helper, so the later checks of the case still run.
void expectAll(const Run& run, size_t from, size_t to, float value, const std::string& what) {
    for (size_t i = from; i < to; ++i)
        ASSERT_EQ(run.values[i], value) << what << ", value " << i;
}

// `count` values from `from` that move linearly from `start` by `step` per value (the ramp adds in
// single precision, hence the tolerance).
void expectRamp(const Run& run, size_t from, unsigned count, float start, float step,
                const std::string& what) {
    for (unsigned i = 0; i < count; ++i)
        ASSERT_NEAR(run.values[from + i], start + step * static_cast<float>(i), 1e-4f)
            << what << ", value " << from + i;
}

struct EnvelopeCase {
    const char* name;
    Params params;
    std::vector<Step> script;
    std::function<void(const Run&)> check;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<EnvelopeCase>& cases() {
    static const std::vector<EnvelopeCase> table = {
        {"never triggered: only zeros",
         {0.1f, 0.1f, 0.1f, 1.0f, 0.5f},
         {{Gate::Keep, 512}, {Gate::Keep, 7}, {Gate::Release, 100}},
         [](const Run& r) {
             expectAll(r, 0, r.values.size(), 0.0f, "idle");
             EXPECT_EQ(r.stateAfterBlock.back(), ADSRState::Idle);
         }},
        {"all times 0: full level from the first sample after a trigger, 0 after a release",
         {0.0f, 0.0f, 0.0f, 1.0f, 1.0f},
         {{Gate::Keep, 64}, {Gate::Trigger, 64}, {Gate::Release, 64}},
         [](const Run& r) {
             expectAll(r, 0, 64, 0.0f, "before");
             expectAll(r, 64, 128, 1.0f, "triggered");
             expectAll(r, 128, 192, 0.0f, "released");
             EXPECT_EQ(r.stateAfterBlock[1], ADSRState::Sustain);
             EXPECT_EQ(r.stateAfterBlock[2], ADSRState::Idle);
         }},
        {"attack 0.1 s: 4800 linear steps from 0, the decay from the 4801st value",
         {0.1f, 0.1f, 0.1f, 1.0f, 0.5f},
         {{Gate::Trigger, 1000}, {Gate::Keep, 3800}, {Gate::Keep, 4801}, {Gate::Keep, 10}},
         [](const Run& r) {
             // Value i is i / 4800, so the last attack value is 4799 / 4800 and the full level
             // first appears as value 4800, which already belongs to the decay.
             expectRamp(r, 0, 4800, 0.0f, 1.0f / 4800, "attack");
             // The first two blocks hold 1000 + 3800 = 4800 values, exactly the attack. The state
             // moves on only when the next value is asked for, so it is still Attack here.
             EXPECT_EQ(r.stateAfterBlock[1], ADSRState::Attack) << "the attack continues across blocks";
             EXPECT_EQ(r.values[4800], 1.0f) << "the decay starts at the level the attack reached";
             expectRamp(r, 4800, 4800, 1.0f, -0.5f / 4800, "decay");
             // The decay covers values 4800 to 9599; the third block's last value, 9600, is the
             // first of the sustain.
             expectAll(r, 9600, r.values.size(), 0.5f, "sustain");
             EXPECT_EQ(r.stateAfterBlock[3], ADSRState::Sustain);
         }},
        {"release then trigger between two blocks: the gate stays open, no restart",
         {0.0f, 0.0f, 0.05f, 0.8f, 0.8f},
         {{Gate::Trigger, 100}, {Gate::ReleaseThenTrigger, 100}},
         [](const Run& r) {
             // Had the generator seen the release, the values from 100 on would have begun to fall
             // from 0.8 towards 0.
             expectAll(r, 0, 200, 0.8f, "sustained throughout");
             EXPECT_EQ(r.stateAfterBlock[1], ADSRState::Sustain);
         }},
        {"trigger then release between two blocks: nothing is heard from idle",
         {0.01f, 0.01f, 0.01f, 1.0f, 0.5f},
         {{Gate::Keep, 100}, {Gate::TriggerThenRelease, 100}, {Gate::Keep, 100}},
         [](const Run& r) {
             expectAll(r, 0, 300, 0.0f, "idle");
             EXPECT_EQ(r.stateAfterBlock[1], ADSRState::Idle);
         }},
        {"trigger during the release climbs from the current level",
         {0.01f, 0.0f, 0.1f, 1.0f, 1.0f},
         {{Gate::Trigger, 480}, {Gate::Release, 2400}, {Gate::Trigger, 480}, {Gate::Keep, 10}},
         [](const Run& r) {
             // Attack 480 values to 1.0, half the 4800-value release to 0.5, then 480 values back up.
             expectRamp(r, 480, 2400, 1.0f, -1.0f / 4800, "release");
             EXPECT_NEAR(r.values[2880], 0.5f, 1e-4f);
             // The attack takes its full 480 values although only half the way is left, so the
             // step is 0.5 / 480 and not 1 / 480.
             expectRamp(r, 2880, 480, r.values[2880], 0.5f / 480, "attack from the release level");
             expectAll(r, 3360, r.values.size(), 1.0f, "sustain");
         }},
        {"sustain change applies at once; a later release starts from the level the decay reached",
         {0.0f, 0.01f, 0.01f, 1.0f, 0.5f},
         {{Gate::Trigger, 1000}, {Gate::SustainTo, 100, 0.25f}, {Gate::Release, 480}, {Gate::Keep, 10}},
         [](const Run& r) {
             // The 480 decay values ended within the first block of 1000, so the generator is
             // already sustaining when the level changes.
             expectAll(r, 1000, 1100, 0.25f, "new sustain, no ramp");
             // The output therefore steps from 0.25 up to 0.5 here and reaches 0 after 480 values,
             // at 1580.
             EXPECT_EQ(r.values[1100], 0.5f) << "release from the decay's level";
             expectRamp(r, 1100, 480, 0.5f, -0.5f / 480, "release");
             expectAll(r, 1580, r.values.size(), 0.0f, "idle");
         }},
        {"peak equal to sustain, decay longer than the attack: the level holds for the decay time",
         {0.01f, 0.02f, 0.01f, 0.6f, 0.6f},
         {{Gate::Trigger, 480}, {Gate::Keep, 959}, {Gate::Keep, 1}, {Gate::Keep, 1}},
         [](const Run& r) {
             expectRamp(r, 0, 480, 0.0f, 0.6f / 480, "attack");
             expectAll(r, 480, r.values.size(), 0.6f, "decay and sustain");
             // The blocks end at values 480, 1439, 1440 and 1441: the decay's 960th value is the
             // only one of the third block, and the sustain starts with the fourth.
             EXPECT_EQ(r.stateAfterBlock[1], ADSRState::Decay);
             EXPECT_EQ(r.stateAfterBlock[2], ADSRState::Decay) << "960 values of decay";
             EXPECT_EQ(r.stateAfterBlock[3], ADSRState::Sustain);
         }},
        {"peak equal to sustain, equal lengths: the decay takes no time",
         {0.01f, 0.01f, 0.01f, 0.6f, 0.6f},
         {{Gate::Trigger, 480}, {Gate::Keep, 1}},
         [](const Run& r) {
             expectRamp(r, 0, 480, 0.0f, 0.6f / 480, "attack");
             EXPECT_EQ(r.stateAfterBlock[0], ADSRState::Attack) << "the block ended with the attack";
             EXPECT_EQ(r.values[480], 0.6f);
             // With a decay as long as the attack the first value after the attack is already
             // Sustain, where the case above stays in Decay for 960 values.
             EXPECT_EQ(r.stateAfterBlock[1], ADSRState::Sustain);
         }},
        {"times that are not numbers or negative count as 0 milliseconds",
         {std::nanf(""), -1.0f, -1e30f, 1.0f, 1.0f},
         {{Gate::Trigger, 32}, {Gate::Release, 32}},
         [](const Run& r) {
             expectAll(r, 0, 32, 1.0f, "instant attack");
             expectAll(r, 32, 64, 0.0f, "instant release");
         }},
    };
    return table;
}

} // namespace

TEST(EnvelopeGenerator, FollowsItsPhasesBlockByBlock) {
    for (const EnvelopeCase& c : cases()) {
        // Names the case in the failure messages, whose helpers report only a position in the
        // sequence.
        SCOPED_TRACE(c.name);
        c.check(play(c.params, c.script));
    }
}

TEST(EnvelopeGenerator, PhaseTargetsAndDurations) {
    // The five arguments all differ, so a getter that returned the wrong one would fail a row
    // below.
    EnvelopeGenerator envelope(0.1f, 0.2f, 0.3f, 0.9f, 0.4f);
    EXPECT_EQ(envelope.getState(), ADSRState::Idle);
    EXPECT_FALSE(envelope.getGate());
    const struct {
        ADSRState state;
        float target, duration;
    } rows[] = {{ADSRState::Attack, 0.9f, 0.1f},
                {ADSRState::Decay, 0.4f, 0.2f},
                {ADSRState::Sustain, 0.4f, 0.0f},
                {ADSRState::Release, 0.0f, 0.3f},
                {ADSRState::Idle, 0.0f, 0.0f}};
    for (const auto& row : rows) {
        EXPECT_EQ(envelope.getPhaseTargetAmplitude(row.state), row.target);
        EXPECT_EQ(envelope.getPhaseDuration(row.state), row.duration);
    }
    // The getters show new settings at once, without a block being generated in between.
    envelope.setAttackSeconds(1.5f);
    envelope.setPeakLevel(0.7f);
    EXPECT_EQ(envelope.getAttackSeconds(), 1.5f);
    EXPECT_EQ(envelope.getPhaseTargetAmplitude(ADSRState::Attack), 0.7f);
}

TEST(EnvelopeGenerator, SixteenBitFormConvertsEveryValue) {
    EnvelopeGenerator envelope(0.0f, 0.0f, 0.0f, 1.0f, 0.5f);
    envelope.trigger();
    // Starts at -1, which neither expectation below accepts, so an unwritten value fails.
    std::vector<short> values(64, -1);
    envelope.generate(values.data(), 64, kEnvelopeRate);
    for (short v : values)
        ASSERT_EQ(v, 16383);
    envelope.release();
    envelope.generate(values.data(), 64, kEnvelopeRate);
    for (short v : values)
        ASSERT_EQ(v, 0);
}

TEST(EnvelopeGenerator, ZeroValuesWriteNothingAndChangeNothing) {
    EnvelopeGenerator envelope(0.01f, 0.0f, 0.01f, 1.0f, 1.0f);
    envelope.trigger();
    // The cast selects the float overload, since a bare nullptr would fit the 16-bit one as well.
    // The trigger stays pending: with no value to produce, the state remains Idle.
    envelope.generate(static_cast<float*>(nullptr), 0, kEnvelopeRate);
    EXPECT_EQ(envelope.getState(), ADSRState::Idle);
    float value = -1.0f;
    envelope.generate(&value, 1, kEnvelopeRate);
    // The pending trigger is taken up now, and an attack from idle begins with 0 itself.
    EXPECT_EQ(value, 0.0f);
    EXPECT_EQ(envelope.getState(), ADSRState::Attack);
}

TEST(EnvelopeGenerator, FillBufferStopsAtTheEndOfTheRamp) {
    EnvelopeGenerator envelope(0.001f, 0.0f, 0.0f, 1.0f, 1.0f); // 48 values of attack at 48 kHz
    envelope.trigger();
    float first = -1.0f;
    envelope.generate(&first, 1, kEnvelopeRate); // starts the attack: 47 ramp values left
    std::vector<float> values(100, -9.0f);
    // 60 values are still wanted at the end of a buffer of 100, so writing starts at index 40. The
    // ramp has 47 left, which fill 40 to 86, and the result is the 60 - 47 = 13 values that remain
    // to be filled.
    EXPECT_EQ(envelope.fillBuffer(values.data(), 100, 60), 13u);
    EXPECT_EQ(values[39], -9.0f) << "writing starts at count - remaining";
    // The second value of the ramp, since `generate` has already taken the first one, 0.
    EXPECT_NEAR(values[40], 1.0f / 48.0f, 1e-6f);
    EXPECT_EQ(values[87], -9.0f);
}
