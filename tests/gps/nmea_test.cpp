// Sentence interpretation: the field rules, the rejections and that a rejected
// sentence leaves the fix untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gps/gps.h"
#include "gps/nmea.h"

namespace {

// Every field of two fixes (a memcmp would also compare the padding between them).
void expect_same_fix(const gps_data& a, const gps_data& b, const char* what) {
  EXPECT_EQ(a.time, b.time) << what;
  EXPECT_EQ(a.lon, b.lon) << what;
  EXPECT_EQ(a.lat, b.lat) << what;
  EXPECT_EQ(a.direction, b.direction) << what;
  EXPECT_EQ(a.speed, b.speed) << what;
  EXPECT_EQ(a.valid, b.valid) << what;
  EXPECT_EQ(a.quality, b.quality) << what;
  EXPECT_EQ(a.numofsatelites, b.numofsatelites) << what;
  EXPECT_EQ(a.height, b.height) << what;
  EXPECT_EQ(a.hdop, b.hdop) << what;
  for (int i = 0; i < GPS_MAXSAT; i++) {
    EXPECT_EQ(a.sat[i].deg_elev, b.sat[i].deg_elev) << what << " satellite " << i + 1;
    EXPECT_EQ(a.sat[i].deg_north, b.sat[i].deg_north) << what << " satellite " << i + 1;
    EXPECT_EQ(a.sat[i].quality, b.sat[i].quality) << what << " satellite " << i + 1;
  }
  EXPECT_EQ(a.poi.lon, b.poi.lon) << what;
  EXPECT_EQ(a.poi.lat, b.poi.lat) << what;
  EXPECT_STREQ(a.poi.name, b.poi.name) << what;
}

struct NmeaTest : ::testing::Test {
  gps_data d{};
  void SetUp() override {
    gpsstarttime = 5000;
    gpsdevtime = -1;
  }
};

TEST(NmeaFields, TimeLatLon) {
  EXPECT_EQ(gps_getdatatime("235959"), 86399);
  EXPECT_EQ(gps_getdatatime("000001.50"), 1);
  EXPECT_EQ(gps_getdatatime("1234"), 12 * 3600 + 34 * 60);
  EXPECT_EQ(gps_getdatatime(""), 0);
  EXPECT_EQ(gps_getdatatime(",V,,"), 0);
  EXPECT_NEAR(gps_getlat("4807.038"), 48.1173, 1e-4);
  EXPECT_NEAR(gps_getlon("01131.000"), 11.516667, 1e-5);
  EXPECT_FLOAT_EQ(gps_getlat(""), 0.0f);
  EXPECT_FLOAT_EQ(gps_getlat("4"), 4.0f);
  // text that C's number readers would take as infinity or NaN is no number here
  EXPECT_FLOAT_EQ(gps_getlat("00inf"), 0.0f);
  EXPECT_FLOAT_EQ(gps_getlon("000nan"), 0.0f);
}

TEST_F(NmeaTest, RmcAcrossMidnight) {
  ASSERT_EQ(gps_convert_line("$GPRMC,235959,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A", &d), 1);
  EXPECT_EQ(d.time, 5000);
  EXPECT_NEAR(d.lat, 48.1173, 1e-4);
  EXPECT_NEAR(d.lon, 11.51667, 1e-4);
  EXPECT_NEAR(d.speed, 22.4 * 1.851984, 1e-3);
  EXPECT_FLOAT_EQ(d.direction, 84.4f);
  EXPECT_EQ(d.valid, 1);
  EXPECT_EQ(gpsdevtime, 86399);
  ASSERT_EQ(gps_convert_line("$GPRMC,000001,A,4807.038,S,01131.000,W,022.4,084.4,240394,,", &d), 1);
  EXPECT_EQ(d.time, 5002);
  EXPECT_LT(d.lat, 0);
  EXPECT_LT(d.lon, 0);
}

TEST_F(NmeaTest, RmcSlowKeepsCourseAndGnTalker) {
  ASSERT_EQ(gps_convert_line("$GNRMC,120000,A,4807.038,N,01131.000,E,10.0,90.0,,,", &d), 1);
  EXPECT_FLOAT_EQ(d.direction, 90.0f);
  // 1.0 km/h: the course of a standing receiver is noise
  ASSERT_EQ(gps_convert_line("$GPRMC,120001,A,4807.038,N,01131.000,E,0.54,270.0,,,", &d), 1);
  EXPECT_NEAR(d.speed, 1.0, 1e-3);
  EXPECT_FLOAT_EQ(d.direction, 90.0f);
  EXPECT_EQ(d.time, 5001);
  // the comma before the course is needed even when the course is not used
  EXPECT_EQ(gps_convert_line("$GPRMC,120002,A,4807.038,N,01131.000,E,0.54", &d), 0);
}

// Each rejected sentence must leave every field, and the time anchor, as before.
TEST_F(NmeaTest, RejectedSentencesChangeNothing) {
  ASSERT_EQ(gps_convert_line("$GPRMC,120000,A,4807.038,N,01131.000,E,10.0,90.0,,,", &d), 1);
  ASSERT_EQ(gps_convert_line("$GPGSV,1,1,04,05,40,100,30,,,,,,,,,,,,*00", &d), 1);
  const char* rejected[] = {
      "$GPRMC,,V,,,,,,,,,,N*53",                            // no fix: all fields empty
      "$GPRMC,030851.00,V,,,,,,,100806,,,N*71",             // no fix, with a time
      "$GPRMC,120005,A,4807.038,X,01131.000,E,1,1,,",       // bad hemisphere
      "$GPRMC,120005,A,4807.038,N,01131.000,Q,1,1,,",       // bad east/west
      "$GPRMC,120005,A,9907.038,N,01131.000,E,1,1,,",       // latitude beyond 90
      "$GPRMC,120005,A",                                    // cut off
      "$GPGGA,120005,4807.038,N,01131.000,E,1,08,0.9",      // no height field
      "$GPGSV,1,1,00*79",                                   // no satellite groups
      "$GPGSV,3,1,12,33,10,100,20,05,40,100,30*00",         // satellite 33
      "$GPGSV,3,1,12,-1,10,100,20*00",                      // satellite -1
      "$GPGSV,3,1,12,07,10",                                // group cut off
      "$GPGSV,3,1,12,888888888888888888888888888,1,1,1",    // satellite number beyond int
      "$POI,11.5,48.1",                                     // no name field
      "$POI,200.0,48.1,far",                                // longitude beyond 180
      "$GPRMC,240000,A,4807.038,N,01131.000,E,1,1,,",       // hour 24
      "$GPRMC,126000,A,4807.038,N,01131.000,E,1,1,,",       // minute 60
      "$GPRMC,120061,A,4807.038,N,01131.000,E,1,1,,",       // second 61
      "$GPRMC,12a000,A,4807.038,N,01131.000,E,1,1,,",       // not a time
      "$GPRMC,1200,A,4807.038,N,01131.000,E,1,1,,",         // cut short
      "$GPGGA,250000,4807.038,N,01131.000,E,1,08,0.9,545.4,M",  // hour 25
      "$GPGGA,120005,9000.001,N,01131.000,E,1,08,0.9,545.4,M",  // latitude beyond 90
      "$GPGGA,120005,9000.001,S,01131.000,E,1,08,0.9,545.4,M",  // latitude beyond -90
      "$GPGGA,120005,4807.038,N,18000.001,E,1,08,0.9,545.4,M",  // longitude beyond 180
      "$GPGGA,120005,4807.038,N,18000.001,W,1,08,0.9,545.4,M",  // longitude beyond -180
  };
  for (const char* line : rejected) {
    gps_data before = d;
    int devtime = gpsdevtime;
    EXPECT_EQ(gps_convert_line(line, &d), 0) << line;
    expect_same_fix(before, d, line);
    EXPECT_EQ(gpsdevtime, devtime) << line;
  }
  EXPECT_NEAR(d.lat, 48.1173, 1e-4);
  EXPECT_EQ(d.sat[4].deg_elev, 40);
}

TEST_F(NmeaTest, RejectedFirstRmcDoesNotAnchorTime) {
  for (const char* line : {"$GPRMC,,V,,,,,,,,,,N", "$GPRMC,995959,A,5546.81975,N,02334.70604,E,0.0,0.0,,,",
                           "$GPRMC,236000,A,5546.81975,N,02334.70604,E,0.0,0.0,,,"}) {
    ASSERT_EQ(gps_convert_line(line, &d), 0) << line;
    EXPECT_EQ(gpsdevtime, -1) << line;
  }
  ASSERT_EQ(gps_convert_line("$GPRMC,152505,A,5546.81975,N,02334.70604,E,0.0,0.0,,,", &d), 1);
  EXPECT_EQ(d.time, 5000);
}

TEST_F(NmeaTest, LeapSecondAndDatesAcrossMidnights) {
  const struct {
    const char* line;
    time_t time;
  } cases[] = {
      {"$GPRMC,235960,A,4807.038,N,01131.000,E,0,0,311208,,", 5000},  // a leap second anchors
      // by the dates: three days and a second later, not one wrap of the time of day
      {"$GPRMC,000001,A,4807.038,N,01131.000,E,0,0,040109,,", 5000 + 3 * 86400 + 1},
      {"$GPRMC,000001,A,4807.038,N,01131.000,E,0,0,050109,,", 5000 + 4 * 86400 + 1},
      // no date, or one that is none: the day stays until the time of day falls
      {"$GPRMC,000002,A,4807.038,N,01131.000,E,0,0,,,", 5000 + 4 * 86400 + 2},
      {"$GPRMC,130000,A,4807.038,N,01131.000,E,0,0,320109,,", 5000 + 4 * 86400 + 46800},
      {"$GPRMC,000003,A,4807.038,N,01131.000,E,0,0,,,", 5000 + 5 * 86400 + 3},
      // the date comes back and rules again
      {"$GPRMC,000004,A,4807.038,N,01131.000,E,0,0,070109,,", 5000 + 6 * 86400 + 4},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(gps_convert_line(c.line, &d), 1) << c.line;
    EXPECT_EQ(d.time, c.time) << c.line;
  }
}

// Dates from 1980 to 2079 fit the two-digit years: their seconds go beyond an int.
TEST_F(NmeaTest, DatesACenturyApart) {
  ASSERT_EQ(gps_convert_line("$GPRMC,000000,A,4807.038,N,01131.000,E,0,0,010180,,", &d), 1);
  ASSERT_EQ(gps_convert_line("$GPRMC,000001,A,4807.038,N,01131.000,E,0,0,010179,,", &d), 1);
  EXPECT_EQ(d.time, 5000 + time_t{36160} * 86400 + 1);
}

TEST_F(NmeaTest, Gga) {
  d.time = 99;
  ASSERT_EQ(gps_convert_line("$GPGGA,172400,4901.5963,S,01203.9166,W,1,07,1.6,333.5,M,46.6,M,,*4D", &d), 1);
  EXPECT_EQ(d.time, 5000);
  EXPECT_NEAR(d.lat, -49.026605, 1e-5);
  EXPECT_NEAR(d.lon, -12.065277, 1e-5);
  EXPECT_EQ(d.quality, 1);
  EXPECT_EQ(d.numofsatelites, 7);
  EXPECT_FLOAT_EQ(d.hdop, 1.6f);
  EXPECT_FLOAT_EQ(d.height, 333.5f);
  EXPECT_EQ(d.valid, 0);  // GGA alone never sets valid; the loop does by quality
  ASSERT_EQ(gps_convert_line("$GNGGA,093453.000,4813.2480,N,00825.3129,E,2,12,0.6,723.7,M,47.4,M,,0000*4F", &d),
            1);
  EXPECT_EQ(d.quality, 2);
  EXPECT_EQ(d.numofsatelites, 12);
}

// The poles and the antimeridian themselves are positions on Earth.
TEST_F(NmeaTest, GgaAndRmcTakeTheEdgesOfTheRange) {
  const struct {
    const char* line;
    float lat, lon;
  } cases[] = {
      {"$GPGGA,120005,9000.000,N,18000.000,E,1,08,0.9,545.4,M", 90, 180},
      {"$GPGGA,120005,9000.000,S,18000.000,W,1,08,0.9,545.4,M", -90, -180},
      {"$GPRMC,120005,A,9000.000,N,18000.000,E,1,1,,", 90, 180},
      {"$GPRMC,120006,A,9000.000,S,18000.000,W,1,1,,", -90, -180},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(gps_convert_line(c.line, &d), 1) << c.line;
    EXPECT_FLOAT_EQ(d.lat, c.lat) << c.line;
    EXPECT_FLOAT_EQ(d.lon, c.lon) << c.line;
  }
}

TEST_F(NmeaTest, GsvClearsOnFirstMessageAndSkipsNumberZero) {
  d.sat[20].deg_elev = 9;
  ASSERT_EQ(gps_convert_line("$GPGSV,2,2,08,21,10,100,20*00", &d), 1);
  EXPECT_EQ(d.sat[20].quality, 20);
  ASSERT_EQ(gps_convert_line("$GPGSV,2,1,08,05,40,123,35,00,11,111,11,07,50,310,*00", &d), 1);
  EXPECT_EQ(d.sat[20].deg_elev, 0);  // message 1 cleared the others
  EXPECT_EQ(d.sat[4].deg_elev, 40);
  EXPECT_EQ(d.sat[4].deg_north, 123);
  EXPECT_EQ(d.sat[4].quality, 35);
  EXPECT_EQ(d.sat[6].deg_north, 310);
  EXPECT_EQ(d.sat[6].quality, 0);
  ASSERT_EQ(gps_convert_line("$GPGSV,1,1,01,32,90,359,99", &d), 1);
  EXPECT_EQ(d.sat[31].quality, 99);
  // other talkers are left alone
  ASSERT_EQ(gps_convert_line("$GLGSV,1,1,01,05,01,001,01", &d), 1);
  EXPECT_EQ(d.sat[4].deg_elev, 0);
}

TEST_F(NmeaTest, PoiAndOtherLines) {
  ASSERT_EQ(gps_convert_line("$POI,11.5,48.25,Caf\xc3\xa9 <Nord> & more*ignored", &d), 1);
  EXPECT_STREQ(d.poi.name, "Caf\xc3\xa9 <Nord> & more");
  EXPECT_FLOAT_EQ(d.poi.lon, 11.5f);
  EXPECT_FLOAT_EQ(d.poi.lat, 48.25f);
  gps_data before = d;
  const char* untouched[] = {"$GPGSA,A,3,04,05,,,,,,,,,,,2.5,1.3,2.1*39", "# a comment", "", "*", "garbage",
                             "$GPRM", "$POI"};
  for (const char* line : untouched) {
    EXPECT_EQ(gps_convert_line(line, &d), 1) << line;
    EXPECT_STREQ(d.poi.name, "") << line;
    d.poi = before.poi;
    expect_same_fix(before, d, line);
  }
}

}  // namespace
