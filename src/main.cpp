#include "lib.hpp"

// Provided by the page build (tv_assets).
const fw::EmbeddedAssets& tv_embedded_assets();
extern const char* const tv_opener_click_script;

int main(int argc, char** argv) { return tv::run(argc, argv, tv_embedded_assets(), tv_opener_click_script); }
