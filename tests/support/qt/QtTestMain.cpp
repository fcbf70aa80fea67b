// The main of the test executables that need a QApplication. The platform is offscreen unless
// the executable was built for a real display (VESK_QT_PLATFORM) or the caller chose one.
#include <QApplication>
#include <gtest/gtest.h>

#include "TerminalRendering/MetalContext.h"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>

#ifndef VESK_QT_PLATFORM
#define VESK_QT_PLATFORM "offscreen"
#endif

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (ctest's discovery at build time) needs no display.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", VESK_QT_PLATFORM, 1);
#ifdef VESK_TEST_FONTS_CONF
    // The drawing tests measure known faces; another installed monospace face must not take over.
    setenv("FONTCONFIG_FILE", VESK_TEST_FONTS_CONF, 1);
#endif
    // Mesa unloads its software driver (and the libraries it pulled in) at exit, so LeakSanitizer
    // could no longer name the owner of what they keep; pinned, their allocations stay suppressible.
    for (const char* driver : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "/usr/lib/aarch64-linux-gnu/dri/swrast_dri.so"}) {
        if (dlopen(driver, RTLD_NOW | RTLD_NODELETE) != nullptr) break;
    }
#ifdef VESK_QT_OPENGL
    // As in the application, so the renderer's textures and buffers reach every surface.
    vesk::MetalContext::prepareApplication();
#endif
    auto app = std::make_unique<QApplication>(argc, argv);
    return RUN_ALL_TESTS();
}
