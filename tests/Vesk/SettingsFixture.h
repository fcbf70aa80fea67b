#pragma once

// What the settings window tests share: a private store and a settings view shown in a window
// of its own, with the helpers that reach the view's controls as a user would.

#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

#include "Platform/Defaults.h"
#include "TerminalCore/PreferencesStore.h"
#include "Vesk/SettingsView.h"
#include "support/qt/ViewFixture.h"
#include "support/temp_dir.h"

namespace vesk::test {

class SettingsFixture : public ::testing::Test {
protected:
    // The stored preferences the view starts from; null keeps the built-in ones.
    void open(const TerminalPreferences *stored = nullptr) {
        store = std::make_shared<PreferencesStore>(std::make_shared<Defaults>(dir.path() / "defaults.json"));
        if (stored) store->save(*stored);
        view = std::make_unique<SettingsView>(store);
        view->show();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }
    void TearDown() override {
        view.reset();
        pump();
    }

    const TerminalPreferences &draft() const { return view->model().draft(); }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto &profile : draft().profiles) result.push_back(profile.name);
        return result;
    }
    static void choose(QComboBox *box, int index) {
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    static void choose(QComboBox *box, const QString &text) {
        const int index = box->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        choose(box, index);
    }
    static QStringList entries(const QComboBox *box) {
        QStringList result;
        for (int i = 0; i < box->count(); ++i) result << box->itemText(i);
        return result;
    }

    TempDir dir;
    std::shared_ptr<PreferencesStore> store;
    std::unique_ptr<SettingsView> view;
};

} // namespace vesk::test
