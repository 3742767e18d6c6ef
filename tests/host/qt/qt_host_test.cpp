/*
 * Runs the tray host on a simulated machine and checks how it ends, what its icon and tooltip
 * show, and when it refreshes. App::run starts the host and calls the test's callback inside the
 * event loop, after the launch. The callback acts, copies what it wants to compare into locals and
 * ends the loop; most comparisons follow once run has returned, when the host no longer exists.
 * The icon test needs no host, and the locale test changes a process-wide setting that it puts
 * back.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTimerEvent>
#include <QMenu>
#include <clocale>
#include <csignal>

#include "app/warden.h"
#include "host/qt/mode_icons.h"
#include "host/qt/qt_host.h"
#include "host/qt/run_application.h"
#include "platform/sim/sim_platform.h"
#include "sim_app.h"

namespace ww::qt {
namespace {

// The simulated application together with a way to run it under the tray host. The application
// outlives the host, so its processes and labels can still be examined after run() returns.
struct App : ww::testing::SimApp {
  // Runs the tray application; `afterLaunch` runs on the main thread once
  // the launch sequence is done.
  std::optional<int> run(std::vector<std::string> args, std::function<void(QtHost&)> afterLaunch) {
    // Local to this call: menus, icons and timers reached through it are gone on return, so a
    // callback copies values out and keeps no pointers.
    QtHost host(platform.clock(), BrightnessStyle::kWidgetRow);
    // Posted before the loop starts, so it runs after the launch the host posts.
    QTimer::singleShot(0, [&] { QTimer::singleShot(0, [&] { afterLaunch(host); }); });
    std::string error;
    // Blocks until something ends the loop, so a callback that neither quits nor raises a signal
    // would hang the test.
    auto status = host.run(w, args, error);
    EXPECT_TRUE(status) << error;
    return status;
  }
};

TEST(QtHost, EveryWayOutRestoresEveryProcessAndEndsWithStatusZero) {
  struct Case {
    const char* name;
    std::function<void(QtHost&)> end;
  };
  const Case cases[] = {
      {"SIGTERM", [](QtHost&) { ::raise(SIGTERM); }},
      {"SIGINT", [](QtHost&) { ::raise(SIGINT); }},
      {"SIGHUP", [](QtHost&) { ::raise(SIGHUP); }},
      {"the quit item", [](QtHost& host) {
         for (QAction* a : host.trayMenu()->menu()->actions()) {
           if (a->text().startsWith("Quit")) a->trigger();
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App a;
    int throttledAtLaunch = 0;
    // Started in Eco Mode so that some processes are slowed and there is something to restore.
    const auto status = a.run({"wattwarden", "--eco"}, [&](QtHost& host) {
      throttledAtLaunch = a.inBackground();
      c.end(host);
    });
    EXPECT_EQ(status, 0);
    // Shows that the zero below is a real restoration and not a machine where nothing was ever
    // slowed.
    EXPECT_GT(throttledAtLaunch, 0);
    EXPECT_EQ(a.inBackground(), 0);
  }
}

TEST(QtHost, IconAndTooltipFollowTheModeAndTheLiveLoad) {
  App a;
  QImage shown, expected;
  QString tip;
  a.run({"wattwarden", "--eco"}, [&](QtHost& host) {
    // Rendered to an image here because the tray icon goes away with the host. Images can be
    // compared pixel by pixel, which QIcon does not offer.
    shown = host.trayIcon()->icon().pixmap(22).toImage();
    tip = host.trayIcon()->toolTip();
    QCoreApplication::quit();
  });
  expected = modeIcon("leaf.fill").pixmap(22).toImage();
  EXPECT_EQ(shown, expected);
  // " 12.3W" after the name: the power tick wrote the live load.
  EXPECT_TRUE(QRegularExpression("^WattWarden \\d+\\.\\dW$").match(tip).hasMatch())
      << tip.toStdString();
}

TEST(QtHost, OpeningTheMenuRefreshesItFirst) {
  App a;
  std::string labelBefore, labelAfter;
  bool openFlag = false;
  a.run({"wattwarden"}, [&](QtHost& host) {
    labelBefore = a.w.brightLabel.text;
    // Changed behind the application's back, so the label can only learn of it by a fresh reading.
    a.platform.machine().brightness = 0.2F;
    // Emitting the signal has the effect of opening the menu without a popup, which would need a
    // display and take the input.
    emit host.trayMenu()->menu()->aboutToShow();
    openFlag = host.menuOpen();
    labelAfter = a.w.brightLabel.text;
    QCoreApplication::quit();
  });
  EXPECT_TRUE(openFlag);
  EXPECT_NE(labelBefore, labelAfter);
  EXPECT_NE(labelAfter.find("20%"), std::string::npos) << labelAfter;
}

// Delivers one firing of a timer now, as its interval running out would.
void fire(QTimer& timer) {
  // QTimer acts on a timer event whose id is its own, so the event carries that id. sendEvent
  // delivers it before returning, and the caller can look at the result on the next line.
  QTimerEvent event(timer.timerId());
  QCoreApplication::sendEvent(&timer, &event);
}

TEST(QtHost, NoTimerFiresWhileTheMenuIsOpen) {
  App a;
  std::string whileOpen, afterClose, before;
  a.run({"wattwarden"}, [&](QtHost& host) {
    ASSERT_EQ(host.timers().size(), 3U);
    // The timers are found by position: the third is the one that updates the battery line.
    QTimer& powerTimer = *host.timers()[2];
    before = a.w.battItem.title;
    QMenu* menu = host.trayMenu()->menu();
    emit menu->aboutToShow();
    a.platform.machine().laptop.remainingMAh = 2000;  // 40 %, while the menu is open
    a.platform.machine().applyLaptop();
    // Fired by hand, so the test does not depend on the interval running out; the title must not
    // move although the battery has.
    fire(powerTimer);
    whileOpen = a.w.battItem.title;
    emit menu->aboutToHide();
    // The same firing now gets through, which shows that the open menu held the first one back.
    fire(powerTimer);
    afterClose = a.w.battItem.title;
    QCoreApplication::quit();
  });
  EXPECT_EQ(whileOpen, before);
  EXPECT_NE(afterClose, before);
  EXPECT_NE(afterClose.find("40"), std::string::npos) << afterClose;
}

TEST(ModeIcons, ThreeDistinctPicturesWithADarkOutlineAroundAColouredFill) {
  const char* symbols[] = {"bolt.fill", "leaf.fill", "gauge.with.dots.needle.bottom.50percent"};
  std::vector<QImage> images;
  for (const char* symbol : symbols) {
    SCOPED_TRACE(symbol);
    const QImage image = modeIcon(symbol).pixmap(22).toImage().convertToFormat(QImage::Format_ARGB32);
    int opaque = 0, dark = 0, light = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        // Leaves out the empty background and the half-transparent edge pixels, whose colour says
        // little about how the icon looks.
        if (c.alpha() < 200) continue;
        // Compared below with 22 * 22 / 8 = 60, so more than an eighth of a 22-pixel icon has to
        // be solid.
        ++opaque;
        const int luma = qGray(c.rgb());
        // Dark and light are kept apart: a grey value from 60 to 110 counts as neither.
        dark += luma < 60 ? 1 : 0;
        light += luma > 110 ? 1 : 0;
      }
    }
    // Visible on a dark panel (light fill) and on a light one (dark outline).
    EXPECT_GT(opaque, 22 * 22 / 8);
    EXPECT_GT(dark, 10);
    EXPECT_GT(light, 10);
    images.push_back(image);
  }
  EXPECT_NE(images[0], images[1]);
  EXPECT_NE(images[1], images[2]);
  EXPECT_NE(images[0], images[2]);
}

TEST(NumericLocale, NumbersKeepTheDotUnderACommaLocale) {
  // Copied into a string because setlocale may overwrite its buffer at the next call, and this
  // value is needed for the way back.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  // What the application object does with the environment's locale.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed (scripts/test installs it as root)";
  }
  // Without a comma here the checks after pinNumericLocale() would pass whatever it did.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  pinNumericLocale();
  EXPECT_STREQ(std::localeconv()->decimal_point, ".");

  App a;
  QString tip;
  std::string lines;
  a.run({"wattwarden", "--match"}, [&](QtHost& host) {
    tip = host.trayIcon()->toolTip();
    for (QAction* action : host.trayMenu()->menu()->actions()) {
      lines += action->text().toStdString() + "\n";
    }
    QCoreApplication::quit();
  });
  // The locale belongs to the whole process, so it is put back before the checks and later tests
  // do not inherit it.
  std::setlocale(LC_ALL, before.c_str());
  // Asks for a digit on both sides, so a comma in ordinary text does not count.
  const QRegularExpression commaDecimal("\\d,\\d");
  EXPECT_FALSE(commaDecimal.match(tip).hasMatch()) << tip.toStdString();
  EXPECT_FALSE(commaDecimal.match(QString::fromStdString(lines)).hasMatch()) << lines;
  // At least one decimal must be present, or the two checks above would pass on a menu without
  // any.
  EXPECT_TRUE(QRegularExpression("\\d\\.\\d").match(QString::fromStdString(lines)).hasMatch()) << lines;
}

}  // namespace
}  // namespace ww::qt
