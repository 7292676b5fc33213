#pragma once

#include <gtest/gtest.h>

#include <string>

#include "main_window/MainWindow.h"

namespace zal::window {

// The control of `window` named `name`; a test failure when there is none.
template <typename Control>
Control* FindControl(const MainWindow& window, const std::string& name) {
    Control* control = window.Find<Control>(name);
    EXPECT_NE(control, nullptr) << name;
    return control;
}

}  // namespace zal::window
