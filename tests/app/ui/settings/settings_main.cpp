// The main of the Settings window's tests: a widgets application on an X server of its
// own (Xvfb), so that clicks, keys, focus and drawing take the road a user's do, in a
// fixed look; every live call a seam refuses fails the running test.
#include "tests/app/window_test_main.h"

extern "C" const char korvel_hosted_by_tests[] = "app_settings_test";

int main(int argc, char** argv) { return korvel::app::testing::runHostedWindowTests(argc, argv); }
