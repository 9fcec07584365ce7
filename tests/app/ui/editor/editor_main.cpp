// The main of the editor's tests: a widgets application on an X server of its own (Xvfb),
// so that clicks, drags, keys and drawing take the road a user's do, in a fixed look.
#include "tests/app/window_test_main.h"

extern "C" const char korvel_hosted_by_tests[] = "app_editor_test";

int main(int argc, char** argv) { return korvel::app::testing::runHostedWindowTests(argc, argv); }
