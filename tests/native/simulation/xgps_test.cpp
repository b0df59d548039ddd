/*
 * Pins down which XGPS datagrams the parser accepts and what numbers it returns for them. Text
 * goes through one small helper as raw bytes, and an empty optional means the whole datagram was
 * refused. One test checks the order of the fields, a table covers the limits of syntax and range,
 * and the last test checks precision, underflow and the reduction of the track.
 */
#include "simulation/xgps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace skarvel::simulation {
namespace {

// Passes a view of the string's bytes with an explicit length, so nothing depends on a terminating
// zero. The string has to live only for the call, since the result is read after temporaries are
// gone.
std::optional<SimulationPosition> parse(const std::string& text) {
  return parse_xgps_datagram({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Longitude comes before latitude in the datagram. Exact comparison is intended: the parser must
// reach the same double as the compiler does for the same digits.
TEST(XgpsDatagram, TheExampleGivesEachFieldInItsPlace) {
  auto p = parse("XGPSMySim,2.3522,48.8566,762.0,90.5,51.4");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->longitude, 2.3522);
  EXPECT_EQ(p->latitude, 48.8566);
  EXPECT_EQ(p->altitude, 762.0);
  EXPECT_EQ(p->track, 90.5);
  EXPECT_EQ(p->speed, 51.4);
}

TEST(XgpsDatagram, AcceptsOrRejectsAsTheFormatSays) {
  // UTF-8 bytes of U+00A0, U+3000 and U+0085. The first two count as blanks around a field, yet a
  // no-break space alone is enough for a name; the third is a control character and spoils it.
  const std::string nbsp = "\xC2\xA0", ideographic_space = "\xE3\x80\x80", c1 = "\xC2\x85";
  // Limits are mostly tested in pairs: altitude -500 passes and -501 fails, 30000 passes and
  // 30000.5 fails, speed 600 passes and 600.1 fails. Blanks are dropped around a number but not
  // inside it, so "300 " is read and "1 000" is refused. Swapped coordinates pass as long as both
  // stay within range, because the parser has no means to tell.
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {"XGPSMySim,2.35,48.85,300,90,50\r\n", true},
      {"  \tXGPSMySim,2.35,48.85,300,90,50 " + ideographic_space, true},
      {"XGPS,2.35,48.85,300,90,50", false},           // empty name
      {"XGPS MySim,2.35,48.85,300,90,50", true},      // name beginning with a space
      {"XGPS" + nbsp + ",2.35,48.85,300,90,50", true},
      {"XGPSMy\tSim,2.35,48.85,300,90,50", false},    // control character in the name
      {"XGPSMy" + c1 + "Sim,2.35,48.85,300,90,50", false},  // C1 control (NEL)
      {"XGPSMy\x7fSim,2.35,48.85,300,90,50", false},
      {"xgpsMySim,2.35,48.85,300,90,50", false},
      {"XGPsMySim,2.35,48.85,300,90,50", false},
      {" GPSMySim,2.35,48.85,300,90,50", false},
      {"XGPSMySim, 2.35 , 48.85\t,300 ," + nbsp + "90" + nbsp + ", 50", true},
      {"XGPSMySim,2.35,48.85,300,90", false},          // five fields
      {"XGPSMySim,2.35,48.85,300,90,50,1", false},     // seven fields
      {"XGPSMySim,2.35,48.85,300,90,50,", false},      // trailing comma
      {"XGPSMySim,2.35,,300,90,50", false},            // empty field
      {"XGPSMySim,-180,90,300,90,50", true},
      {"XGPSMySim,180,-90,300,90,50", true},
      {"XGPSMySim,180.0001,48,300,90,50", false},
      {"XGPSMySim,2,-90.0001,300,90,50", false},
      {"XGPSMySim,2,48,-35.5,90,50", true},            // negative altitude
      {"XGPSMySim,2,48,nan,90,50", false},
      {"XGPSMySim,2,48,inf,90,50", false},
      {"XGPSMySim,2,48,-Infinity,90,50", false},
      {"XGPSMySim,2,48,NaN,90,50", false},
      {"XGPSMySim,2,48,1e400,90,50", false},           // not finite as a double
      // altitudes and speeds no aircraft can have: refused where they enter
      {"XGPSMySim,2,48,1e308,90,50", false},
      {"XGPSMySim,2,48,1e6,90,50", false},
      {"XGPSMySim,2,48,-5000,90,50", false},
      {"XGPSMySim,2,48,-501,90,50", false},
      {"XGPSMySim,2,48,-500,90,50", true},             // below the Dead Sea shore, kept
      {"XGPSMySim,2,48,30000,90,50", true},
      {"XGPSMySim,2,48,30000.5,90,50", false},
      {"XGPSMySim,2,48,300,90,1e300", false},
      {"XGPSMySim,2,48,300,90,600", true},
      {"XGPSMySim,2,48,300,90,600.1", false},
      {"XGPSMySim,2,48,300,360.0001,50", false},
      {"XGPSMySim,2,48,300,-0.5,50", false},
      {"XGPSMySim,2,48,300,90,0", true},
      {"XGPSMySim,2,48,300,90,-0", true},
      {"XGPSMySim,2,48,300,90,-0.1", false},
      {"XGPSMySim,.5,5.,1e3,2.5E-1,+7", true},
      {"XGPSMySim,0x10,48,300,90,50", false},          // hexadecimal
      {"XGPSMySim,2,48,1_000,90,50", false},           // digit grouping
      {"XGPSMySim,2,48,1 000,90,50", false},
      {"XGPSMySim,.,48,300,90,50", false},
      {"XGPSMySim,2,48,1e,90,50", false},
      {"XGPSMySim,2,48,e3,90,50", false},
      {"XGPSMySim,2,48,--3,90,50", false},
      {"XGPSMy\xff" "Sim,2,48,300,90,50", false},      // invalid UTF-8 in the name
      {"XGPSMySim,2,48,300,90,50\xc3", false},         // truncated sequence at the end
      {"XGPSMySim,48.85,2.35,300,90,50", true},        // swapped but within range
      {"", false},
      {"XGPS", false},
  };
  // The datagram is printed on failure because the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(parse(c.text).has_value(), c.accepted) << c.text;
}

TEST(XgpsDatagram, NumbersKeepFullPrecisionAndTheTrackIsReduced) {
  // 360 is within the accepted range and is folded to 0, so north has a single value; 360.0001 is
  // refused in the table above.
  auto p = parse("XGPSX,2.35,48.85,300,360,50");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->track, 0.0);
  // -48.000000000000007 is the double next to -48, so losing the last bit would show. 1e-400 is
  // too small for a double and becomes 0, whereas 1e400 is refused as not finite. A track just
  // under 360 must not be rounded up and folded.
  p = parse("XGPSX,0.1234567890123456789,-48.000000000000007,1e-400,359.9999999999,2.5E-1");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->longitude, 0.1234567890123456789);
  EXPECT_EQ(p->latitude, -48.000000000000007);
  EXPECT_EQ(p->altitude, 0.0);  // underflows to zero, as a double reads it
  EXPECT_EQ(p->track, 359.9999999999);
  EXPECT_EQ(p->speed, 0.25);
  // A missing digit on one side of the point, an exponent and a leading plus are all valid, and
  // must give the right values as well as be accepted.
  p = parse("XGPSX,.5,5.,1e3,90,+7");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->longitude, 0.5);
  EXPECT_EQ(p->latitude, 5.0);
  EXPECT_EQ(p->altitude, 1000.0);
  EXPECT_EQ(p->speed, 7.0);
}

}  // namespace
}  // namespace skarvel::simulation
