// The keyed battery dictionaries, power-source lists and charger details
// translated into typed readings.
#include <gtest/gtest.h>

#include "platform/dictionary/keyed_power.h"
#include "platform/sim/sim_machine.h"

namespace ww::dict {
namespace {

// Dictionaries as a machine of that shape hands them out, with a count of
// the battery handles still open.
class RecordedKeyedSource : public KeyedPowerSource {
 public:
  std::unique_ptr<BatteryService> openBattery() override {
    if (!battery) return nullptr;
    ++opened;
    return std::make_unique<Handle>(*battery, open);
  }
  std::optional<std::vector<std::optional<Value>>> powerSourceDescriptions() override {
    return descriptions;
  }
  std::optional<Value> adapterDetails() override { return adapter; }

  std::optional<Value::Dict> battery;
  std::optional<std::vector<std::optional<Value>>> descriptions;
  std::optional<Value> adapter;
  int opened = 0;
  int open = 0;

 private:
  class Handle : public BatteryService {
   public:
    Handle(const Value::Dict& props, int& open) : props_(props), open_(open) { ++open_; }
    ~Handle() override { --open_; }
    std::optional<Value> property(std::string_view key) override {
      auto it = props_.find(key);
      if (it == props_.end()) return std::nullopt;
      return it->second;
    }

   private:
    Value::Dict props_;
    int& open_;
  };
};

// The simulated laptop's own dictionaries, as a recording of such a machine.
RecordedKeyedSource recordedLaptop() {
  const sim::Machine m = sim::defaultMachine();
  RecordedKeyedSource s;
  s.battery = m.battery;
  s.descriptions = m.powerSources;
  s.adapter = m.adapter;
  return s;
}

TEST(KeyedPower, TheRecordedLaptopAsTypedReadings) {
  RecordedKeyedSource keyed = recordedLaptop();
  TypedPowerSource source(keyed);
  const PowerReadings r = source.read();
  ASSERT_TRUE(r.battery && r.summary && r.charger);
  const sim::Machine m = sim::defaultMachine();
  EXPECT_EQ(r.battery->millivolts, m.battery.at("Voltage").asInt64());
  EXPECT_EQ(r.battery->milliamperes, m.battery.at("InstantAmperage").asInt64());
  EXPECT_EQ(r.battery->remainingMilliampereHours, m.battery.at("AppleRawCurrentCapacity").asInt64());
  ASSERT_TRUE(r.battery->gauge.has_value());
  EXPECT_EQ(r.battery->gauge->inputMilliwatts,
            m.battery.at("PowerTelemetryData").find("SystemPowerIn")->asInt64());
  EXPECT_EQ(r.charger, (ChargerReading{30, "pd charger"}));
  EXPECT_TRUE(r.summary->onExternalPower);
  // Every handle on the battery is released once the reading is taken.
  EXPECT_EQ(keyed.opened, 1);
  EXPECT_EQ(keyed.open, 0);
  EXPECT_EQ(source.readBattery(), r.battery);
  EXPECT_EQ(keyed.open, 0);
}

TEST(KeyedPower, InstantCurrentBeforeTheAverageAndOtherTypesAsMissing) {
  struct Case {
    const char* what;
    Value::Dict battery;
    std::optional<int64_t> millivolts;
    std::optional<int64_t> milliamperes;
  };
  const Case cases[] = {
      {"both", {{"Voltage", Value(12000)}, {"InstantAmperage", Value(-900)}, {"Amperage", Value(-700)}},
       12000, -900},
      {"average only", {{"Voltage", Value(12000)}, {"Amperage", Value(-700)}}, 12000, -700},
      {"instant as text", {{"Voltage", Value(12000)}, {"InstantAmperage", Value("-900")},
                           {"Amperage", Value(-700)}}, 12000, -700},
      {"voltage as text", {{"Voltage", Value("12 V")}, {"Amperage", Value(-700)}}, std::nullopt, -700},
      {"double truncated", {{"Voltage", Value(12000.9)}}, 12000, std::nullopt},
  };
  for (const auto& c : cases) {
    RecordedKeyedSource keyed;
    keyed.battery = c.battery;
    const std::optional<BatteryReading> b = TypedPowerSource(keyed).readBattery();
    ASSERT_TRUE(b.has_value()) << c.what;
    EXPECT_EQ(b->millivolts, c.millivolts) << c.what;
    EXPECT_EQ(b->milliamperes, c.milliamperes) << c.what;
  }
  RecordedKeyedSource none;
  EXPECT_EQ(TypedPowerSource(none).read(), PowerReadings{});
}

TEST(KeyedPower, TheFirstDescribedSourceIsTheSummary) {
  const std::vector<std::optional<Value>> list = {
      std::nullopt,
      Value("not a dictionary"),
      Value::dict({{"Current Capacity", Value(41)}, {"Max Capacity", Value(50)},
                   {"Time to Empty", Value(95)}, {"Is Charging", Value(1)}, {"LPM Active", Value(1)},
                   {"Power Source State", Value("Battery Power")}}),
      Value::dict({{"Power Source State", Value("AC Power")}}),
  };
  const std::optional<PowerSourceSummary> s = powerSourceSummary(list);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->capacity, 41);
  EXPECT_EQ(s->maxCapacity, 50);
  EXPECT_EQ(s->minutesToEmpty, 95);
  EXPECT_EQ(s->minutesToFull, std::nullopt);
  EXPECT_FALSE(s->charging);  // an integer is no Boolean
  EXPECT_TRUE(s->lowPowerMode);
  EXPECT_FALSE(s->onExternalPower);
  EXPECT_TRUE(powerSourceSummary(std::vector<std::optional<Value>>{
                  Value::dict({{"Power Source State", Value("AC Power")}})})
                  ->onExternalPower);
  EXPECT_EQ(powerSourceSummary(std::vector<std::optional<Value>>{std::nullopt}), std::nullopt);
  EXPECT_EQ(powerSourceSummary(std::nullopt), std::nullopt);
}

TEST(KeyedPower, ChargerRatingAndDescriptionEachWhereGiven) {
  EXPECT_EQ(chargerReading(Value::dict({{"Watts", Value(96)}, {"Description", Value("usb-c")}})),
            (ChargerReading{96, "usb-c"}));
  EXPECT_EQ(chargerReading(Value::dict({{"Watts", Value("96")}, {"Description", Value(3)}})),
            (ChargerReading{std::nullopt, std::nullopt}));
  EXPECT_EQ(chargerReading(Value(65)), std::nullopt);
  EXPECT_EQ(chargerReading(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace ww::dict
