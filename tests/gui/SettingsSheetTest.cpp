#include "gui/SettingsSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

#include "GuiTestSupport.h"
#include "gui/DialogLayout.h"
#include "app/GeoidModel.h"
#include "app/MapBackdrop.h"
#include "gis/MapRaster.h"
#include "gui/HeightsSettingsPage.h"
#include "gui/PortSettingsPage.h"
#include "gui/TestSettingsPage.h"
#include "support/TestRaster.h"
#include "point/QualityGate.h"

namespace {

QStringList Entries(const QComboBox& list)
{
    QStringList entries;
    for (int i = 0; i < list.count(); ++i)
        entries << list.itemText(i);
    return entries;
}

class SettingsSheetTest : public ::testing::Test {
protected:
    void MakePorts(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            ASSERT_TRUE(WriteWholeFile(m_folders.Ports().File(name), ""));
    }
    std::string ConfigText() const { return ReadWholeFile(ConfigFilePath()); }

    ScratchFolders m_folders;
    std::vector<VIEW_SETTINGS> m_applied;
    std::function<void(const VIEW_SETTINGS&)> m_record = [this](const VIEW_SETTINGS& s) { m_applied.push_back(s); };
};

TEST_F(SettingsSheetTest, PagesAndTexts)
{
    CSettingsSheet sheet({4, 5, false, false}, m_record);
    EXPECT_EQ(sheet.windowTitle(), "Settings");
    ASSERT_EQ(sheet.Pages()->count(), 4);
    EXPECT_EQ(sheet.Pages()->tabText(0), "Ports");
    EXPECT_EQ(sheet.Pages()->tabText(1), "Test");
    EXPECT_EQ(sheet.Pages()->tabText(2), "Heights");
    EXPECT_EQ(sheet.Pages()->tabText(3), "Screen");
    EXPECT_EQ(sheet.CancelButton()->text(), "Cancel");
    EXPECT_EQ(sheet.Pages()->currentIndex(), 0);
    EXPECT_EQ(sheet.ApplyButton()->text(), "Apply");
    EXPECT_EQ(FindControlAs<QPlainTextEdit>(*sheet.PortsPage(), IDC_INFO_TEXT)->toPlainText(),
              "Use this page to set the ports");
    auto* info = FindControlAs<QPlainTextEdit>(*sheet.TestPage(), IDC_INFO_TEXT);
    EXPECT_EQ(info->toPlainText(),
              "Use this page to output raw GPS &\nBluetooth data to a test window on the\nmain display");
    EXPECT_EQ(info->document()->blockCount(), 3);
}

TEST_F(SettingsSheetTest, PortListsShowExistingEntriesInTextOrderAndSelectTheViewsPorts)
{
    MakePorts({"COM1", "COM2", "COM4", "COM5", "COM10", "COM40"});
    CPortSettingsPage page(4, 10);
    const QStringList expected{"COM1", "COM10", "COM2", "COM4", "COM5"};
    EXPECT_EQ(Entries(*page.GpsList()), expected);
    EXPECT_EQ(Entries(*page.BluetoothList()), expected);
    EXPECT_EQ(page.GpsList()->currentText(), "COM4");
    EXPECT_EQ(page.BluetoothList()->currentText(), "COM10");
    // Filling and selecting alone writes nothing.
    EXPECT_FALSE(FileExists(ConfigFilePath()));
}

TEST_F(SettingsSheetTest, PortWithoutEntryShowsNoSelectionAndKeepsItsNumber)
{
    MakePorts({"COM1"});
    CPortSettingsPage page(7, 1);
    EXPECT_EQ(page.GpsList()->currentIndex(), -1);
    int gps = 0;
    int bluetooth = 0;
    page.GetPorts(gps, bluetooth);
    EXPECT_EQ(gps, 7);
    EXPECT_EQ(bluetooth, 1);
}

TEST_F(SettingsSheetTest, EveryChangeOnThePortsPageIsWrittenAtOnce)
{
    MakePorts({"COM1", "COM2", "COM4", "COM5", "COM10"});
    CPortSettingsPage page(4, 5);

    struct Step {
        std::function<void()> act;
        const char* line;
    };
    const Step steps[] = {
        {[&] { emit page.BluetoothList()->activated(1); }, "PORT#BLUETOOTH#PORTNUMBER#10\n"},
        {[&] { emit page.GpsList()->activated(2); }, "PORT#GPS#PORTNUMBER#2\n"},
        // COM10 is the locator's: refused, the file keeps COM2.
        {[&] { emit page.GpsList()->activated(1); }, "PORT#GPS#PORTNUMBER#2\n"},
        {[&] { page.GpsEnabledBox()->click(); }, "PORT#GPS#ENABLED#FALSE\n"},
        {[&] { page.BluetoothEnabledBox()->click(); }, "PORT#BLUETOOTH#ENABLED#FALSE\n"},
        {[&] { page.GpsEnabledBox()->click(); }, "PORT#GPS#ENABLED#TRUE\n"},
        {[&] { emit page.GpsSpeedList()->activated(4); }, "PORT#GPS#SPEED#9600\n"},
        {[&] { page.AnyTalkerBox()->click(); }, "GPS#TALKER#ANY\n"},
        {[&] { emit page.GateRequireList()->activated(4); }, "GPS#REQUIRE#RTK\n"},
        {[&] {
             page.GateMaxHAccBox()->setValue(0.05);
             emit page.GateMaxHAccBox()->editingFinished();
         },
         "GPS#MAXHACC#0.05\n"},
        {[&] {
             page.CasterEdit()->setText("caster.example:2102");
             emit page.CasterEdit()->editingFinished();
         },
         "PORT#GPS#NTRIP#ntrip://caster.example:2102/\n"},
        {[&] {
             page.SetMountpoints({"NEAR", "FAR"});
             page.MountpointList()->setCurrentIndex(1);
             emit page.MountpointList()->activated(1);
         },
         "PORT#GPS#NTRIP#ntrip://caster.example:2102/FAR\n"},
        {[&] {
             page.UserEdit()->setText("crew");
             page.PasswordEdit()->setText("p#ss");
             emit page.PasswordEdit()->editingFinished();
         },
         "PORT#GPS#NTRIP#ntrip://crew:p%23ss@caster.example:2102/FAR\n"},
        {[&] {
             page.CasterEdit()->setText("ntrips://[::1]");
             emit page.CasterEdit()->editingFinished();
         },
         "PORT#GPS#NTRIP#ntrips://crew:p%23ss@[::1]/FAR\n"},
        // An address the configuration reader would refuse is not written.
        {[&] {
             page.PasswordEdit()->setText(QString(300, QLatin1Char('x')));
             emit page.PasswordEdit()->editingFinished();
         },
         "PORT#GPS#NTRIP#ntrips://crew:p%23ss@[::1]/FAR\n"},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_NE(ConfigText().find(step.line), std::string::npos) << step.line << " in\n" << ConfigText();
    }
    int gps = 0;
    int bluetooth = 0;
    page.GetPorts(gps, bluetooth);
    EXPECT_EQ(gps, 2);
    EXPECT_EQ(bluetooth, 10);
    EXPECT_EQ(page.GpsList()->currentText(), "COM2");
    EXPECT_EQ(page.PasswordEdit()->echoMode(), QLineEdit::Password);
    // Back to the defaults: the file holds the six lines alone again.
    emit page.GpsSpeedList()->activated(0);
    page.AnyTalkerBox()->click();
    emit page.GateRequireList()->activated(0);
    page.GateMaxHAccBox()->setValue(0.0);
    emit page.GateMaxHAccBox()->editingFinished();
    page.CasterEdit()->clear();
    emit page.CasterEdit()->editingFinished();
    EXPECT_EQ(ConfigText().find("NTRIP"), std::string::npos);
    EXPECT_EQ(ConfigText().find("\nGPS#"), std::string::npos);
    EXPECT_EQ(ConfigText().find("SPEED"), std::string::npos);
    EXPECT_EQ(page.GpsSpeedList()->itemText(0), "Keep");
}

TEST_F(SettingsSheetTest, EnabledBoxesStartFromTheConfiguration)
{
    GetConfig().m_bGpsEnabled = false;
    CPortSettingsPage page(4, 5);
    EXPECT_FALSE(page.GpsEnabledBox()->isChecked());
    EXPECT_TRUE(page.BluetoothEnabledBox()->isChecked());
}

TEST_F(SettingsSheetTest, TestPageBoxesFollowAndSetTheFlags)
{
    CTestSettingsPage page(true, false);
    EXPECT_TRUE(page.GpsBox()->isChecked());
    EXPECT_FALSE(page.BluetoothBox()->isChecked());
    page.BluetoothBox()->click();
    page.GpsBox()->click();
    bool gps = true;
    bool bluetooth = false;
    page.GetTestFlags(gps, bluetooth);
    EXPECT_FALSE(gps);
    EXPECT_TRUE(bluetooth);
}

TEST_F(SettingsSheetTest, TestPageHelpTextFitsItsBoxAboveTheBoxes)
{
    CSettingsSheet sheet({4, 5, false, false}, m_record);
    sheet.Pages()->setCurrentIndex(1);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    auto* info = FindControlAs<QPlainTextEdit>(*sheet.TestPage(), IDC_INFO_TEXT);
    // Every wrapped line is in view: nothing is left to scroll to.
    EXPECT_EQ(info->verticalScrollBar()->maximum(), 0);
    EXPECT_LE(info->geometry().bottom(), sheet.TestPage()->GpsBox()->geometry().top());
    EXPECT_LE(sheet.TestPage()->BluetoothBox()->geometry().bottom(), sheet.TestPage()->height());
}

// How the sheet is left, and what reaches the view.
enum class Leave { Ok, ApplyThenClose, Close, Escape, Cancel };

struct LeaveCase {
    Leave leave;
    int result;
    size_t appliedByCommand; // applications while the sheet was open
    const char* fileAfter;   // the locator's port line the file holds after
};

class SettingsSheetLeave : public SettingsSheetTest, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(SettingsSheetLeave, OnlyOkAndApplyApply)
{
    const LeaveCase c = GetParam();
    MakePorts({"COM4", "COM5", "COM7"});
    CSettingsSheet sheet({4, 5, false, false}, m_record);
    std::optional<bool> openAfterApply;
    QTimer::singleShot(0, &sheet, [&] {
        emit sheet.PortsPage()->BluetoothList()->activated(2);
        sheet.TestPage()->GpsBox()->click();
        switch (c.leave) {
        case Leave::Ok:
            sheet.OkButton()->click();
            break;
        case Leave::ApplyThenClose:
            sheet.ApplyButton()->click();
            openAfterApply = sheet.isVisible();
            sheet.close();
            break;
        case Leave::Close:
            sheet.close();
            break;
        case Leave::Escape:
            QTest::keyClick(&sheet, Qt::Key_Escape);
            break;
        case Leave::Cancel:
            sheet.CancelButton()->click();
            break;
        }
    });
    const int result = sheet.exec();
    EXPECT_EQ(result, c.result);
    ASSERT_EQ(m_applied.size(), c.appliedByCommand);
    if (c.leave == Leave::ApplyThenClose) {
        EXPECT_EQ(openAfterApply, std::optional<bool>(true));
        EXPECT_EQ(m_applied[0].nBluetoothPort, 7);
        EXPECT_EQ(m_applied[0].nGpsPort, 4);
        EXPECT_TRUE(m_applied[0].bGpsTest);
        EXPECT_FALSE(m_applied[0].bBluetoothTest);
    }
    // OK and Apply keep the port the page wrote; Cancel, Escape and closing
    // put the file back as the sheet found it (or as Apply left it).
    EXPECT_NE(ConfigText().find(c.fileAfter), std::string::npos) << ConfigText();
    EXPECT_EQ(GetConfig().m_nBluetoothPort, c.fileAfter[26] - '0');
    const VIEW_SETTINGS chosen = sheet.Chosen();
    EXPECT_EQ(chosen.nBluetoothPort, 7);
    EXPECT_TRUE(chosen.bGpsTest);
}

INSTANTIATE_TEST_SUITE_P(Ways, SettingsSheetLeave,
                         ::testing::Values(LeaveCase{Leave::Ok, QDialog::Accepted, 0, "PORT#BLUETOOTH#PORTNUMBER#7\n"},
                                           LeaveCase{Leave::ApplyThenClose, QDialog::Rejected, 1,
                                                     "PORT#BLUETOOTH#PORTNUMBER#7\n"},
                                           LeaveCase{Leave::Close, QDialog::Rejected, 0, "PORT#BLUETOOTH#PORTNUMBER#5\n"},
                                           LeaveCase{Leave::Escape, QDialog::Rejected, 0, "PORT#BLUETOOTH#PORTNUMBER#5\n"},
                                           LeaveCase{Leave::Cancel, QDialog::Rejected, 0,
                                                     "PORT#BLUETOOTH#PORTNUMBER#5\n"}));

class NamedGeoid : public IGeoidModel {
public:
    explicit NamedGeoid(std::string name) : m_name(std::move(name)) {}
    bool Undulation(double, double, double& metres) const override { return (metres = 40.0), true; }
    const std::string& Name() const override { return m_name; }

private:
    std::string m_name;
};

// A file with a line this program cannot read keeps that line and every one
// after it through a change in Settings.
TEST_F(SettingsSheetTest, ASettingsChangeKeepsTheLinesTheProgramDidNotRead)
{
    const std::string tail = "GPS#ANTENNA#1,85\nPORT#GPS#NTRIP#ntrip://crew:pw@caster.example/RTCM3\nGPS#GEOID#egm96_15.gtx\n";
    ASSERT_TRUE(WriteWholeFile(ConfigFilePath(), "PORT#GPS#PORTNUMBER#4\n" + tail));
    std::vector<std::string> messages;
    SetConfigMessageHook([&](const std::string& text) { messages.push_back(text); });
    GetConfig().Read();
    SetConfigMessageHook({});
    ASSERT_EQ(messages.size(), 1u);
    CSettingsSheet sheet({4, 5, false, false}, m_record);
    EXPECT_EQ(sheet.KeptNote()->text(), "The settings file has lines fieldbook could not read (from line 2); "
                                        "saving keeps them as they are, after the settings.");
    EXPECT_FALSE(sheet.KeptNote()->isHidden());
    sheet.PortsPage()->AnyTalkerBox()->click();
    QTimer::singleShot(0, &sheet, [&] { sheet.OkButton()->click(); });
    EXPECT_EQ(sheet.exec(), QDialog::Accepted);
    const std::string text = ConfigText();
    EXPECT_NE(text.find("GPS#TALKER#ANY\n" + tail), std::string::npos) << text;
}

// Enter takes in the field being typed in: a grid that cannot be had keeps
// the sheet open with the reason and the text; one that can is kept on OK.
TEST_F(SettingsSheetTest, EnterNeverDropsTypedText)
{
    SetGeoidModelFactory([](const std::string& grid, std::string& error) -> std::unique_ptr<IGeoidModel> {
        if (grid == "egm96_15.gtx")
            return std::make_unique<NamedGeoid>(grid);
        error = "Error 1029 (File not found or invalid): vgridshift";
        return nullptr;
    });
    struct Row {
        const char* typed;
        bool closes;
    } rows[] = {{"office_geoid.gtx", false}, {"egm96_15.gtx", true}};
    for (const Row& row : rows) {
        CSettingsSheet sheet({4, 5, false, false}, m_record);
        sheet.show();
        sheet.ShowPage(sheet.HeightsPage());
        QLineEdit* edit = sheet.HeightsPage()->GeoidList()->lineEdit();
        edit->setFocus();
        edit->clear();
        QTest::keyClicks(edit, row.typed);
        QTest::keyClick(edit, Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_EQ(sheet.isVisible(), !row.closes) << row.typed;
        EXPECT_EQ(sheet.HeightsPage()->GeoidList()->currentText(), row.typed);
        EXPECT_EQ(sheet.HeightsPage()->GeoidState()->text().indexOf("Error 1029"), -1);
        EXPECT_EQ(GetConfig().m_strGeoid, row.closes ? row.typed : "") << row.typed;
        sheet.close();
    }
    // Cancel puts the geoid back as well as the file.
    CSettingsSheet sheet({4, 5, false, false}, m_record);
    EXPECT_TRUE(sheet.HeightsPage()->ChooseGeoid("Receiver's own"));
    EXPECT_EQ(GetGeoidModel(), nullptr);
    sheet.CancelButton()->click();
    ASSERT_NE(GetGeoidModel(), nullptr);
    EXPECT_EQ(GetConfig().m_strGeoid, "egm96_15.gtx");
    std::string message;
    LoadGeoidModel("", message);
    SetGeoidModelFactory(nullptr);
}

// During a survey only the antenna height, the gate and the screen can
// change; the sheet says why the rest is greyed.
TEST_F(SettingsSheetTest, DuringASurveyOnlyTheSettingsThatMayChangeAreOffered)
{
    VIEW_SETTINGS running{4, 5, false, false};
    running.bRunning = true;
    CSettingsSheet sheet(running, m_record);
    sheet.show();
    EXPECT_TRUE(sheet.RunningNote()->isVisible());
    EXPECT_TRUE(sheet.RunningNote()->text().startsWith("The transfer is running"));
    struct Row {
        QWidget* control;
        bool enabled;
    } rows[] = {
        {sheet.PortsPage()->GpsList(), false},          {sheet.PortsPage()->AnyTalkerBox(), false},
        {sheet.PortsPage()->CasterEdit(), false},       {sheet.TestPage()->GpsBox(), false},
        {sheet.HeightsPage()->GeoidList(), false},      {sheet.PortsPage()->GateRequireList(), true},
        {sheet.PortsPage()->GateMaxHAccBox(), true},    {sheet.HeightsPage()->AntennaBox(), true},
        {sheet.FieldScaleBox(), true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.control->isEnabled(), row.enabled) << row.control->objectName().toStdString();
    emit sheet.PortsPage()->GateRequireList()->activated(4);
    sheet.OkButton()->click();
    EXPECT_EQ(GetConfig().m_nGpsRequire, REQUIRE_RTK);
    // The ports and echo flags go back unchanged.
    ASSERT_EQ(m_applied.size(), 0u);
    EXPECT_TRUE(sheet.Chosen().bRunning);
}


TEST_F(SettingsSheetTest, HeightsPageWritesAntennaAndGeoidAndRefusesAGridThatCannotBeHad)
{
    SetGeoidModelFactory([](const std::string& grid, std::string& error) -> std::unique_ptr<IGeoidModel> {
        if (grid == "egm96_15.gtx")
            return std::make_unique<NamedGeoid>(grid);
        error = "not found";
        return nullptr;
    });
    CSettingsSheet sheet({4, 5, false, false}, m_record);
    CHeightsSettingsPage& page = *sheet.HeightsPage();
    page.AntennaBox()->setValue(1.85);
    emit page.AntennaBox()->editingFinished();
    EXPECT_NE(ConfigText().find("\nGPS#ANTENNA#1.85\n"), std::string::npos) << ConfigText();

    // Refused in plain words; the typed name stays to be mended.
    EXPECT_FALSE(page.ChooseGeoid("office_geoid.gtx"));
    EXPECT_TRUE(page.GeoidState()->text().startsWith(
        "The geoid grid \"office_geoid.gtx\" cannot be used: fieldbook cannot find or read it."));
    EXPECT_EQ(page.GeoidState()->text().indexOf("GPS#"), -1);
    EXPECT_EQ(page.GeoidState()->text().indexOf("not found"), -1);
    EXPECT_EQ(ConfigText().find("GPS#GEOID"), std::string::npos);
    EXPECT_EQ(page.GeoidList()->currentText(), "office_geoid.gtx");

    EXPECT_TRUE(page.ChooseGeoid("egm96_15.gtx"));
    EXPECT_NE(ConfigText().find("\nGPS#GEOID#egm96_15.gtx\n"), std::string::npos) << ConfigText();
    ASSERT_NE(GetGeoidModel(), nullptr);
    EXPECT_EQ(GetGeoidModel()->Name(), "egm96_15.gtx");

    emit page.GeoidList()->activated(0);
    EXPECT_EQ(ConfigText().find("GPS#GEOID"), std::string::npos);
    EXPECT_EQ(GetGeoidModel(), nullptr);
    SetGeoidModelFactory(nullptr);
}

// The map is taken only when it can be drawn; the page says why not.
TEST_F(SettingsSheetTest, HeightsPageTakesAMapThatCanBeDrawnAndRefusesOthersInWords)
{
    SetMapBackdropFactory(OpenMapRaster);
    const std::string map = m_folders.Documents().File("site.tif");
    std::string error;
    ASSERT_TRUE(WriteTestRaster(map, {.crs = "EPSG:32633", .nSize = 64}, error)) << error;
    ASSERT_TRUE(WriteWholeFile(m_folders.Documents().File("notes.tif"), "notes\n"));
    CSettingsSheet sheet({4, 5, false, false}, m_record);
    CHeightsSettingsPage& page = *sheet.HeightsPage();
    struct Row {
        std::string path;
        bool taken;
        std::string state; // the page's words
        std::string line;  // the file's MAP#RASTER line, "" for none
    };
    const std::string gone = m_folders.Documents().File("gone.tif");
    const std::string notes = m_folders.Documents().File("notes.tif");
    const Row rows[] = {
        {gone, false, "Not taken: the map " + gone + " does not exist", ""},
        {map, true, "", "MAP#RASTER#" + map},
        {notes, false, "Not taken: the map " + notes + " is not a picture fieldbook can draw (a GeoTIFF, MBTiles or a GeoPackage with tiles)",
         "MAP#RASTER#" + map},
        {"/maps/a#b.tif", false, "The settings file cannot hold this path: at most 87 characters, no '#'", "MAP#RASTER#" + map},
        {"", true, "", ""},
    };
    for (const Row& row : rows) {
        page.MapField()->setText(QString::fromStdString(row.path));
        emit page.MapField()->editingFinished();
        EXPECT_EQ(page.ChooseMap(QString::fromStdString(row.path)), row.taken) << row.path;
        EXPECT_EQ(page.MapState()->text().toStdString(), row.state) << row.path;
        const size_t at = ConfigText().find("MAP#RASTER#");
        EXPECT_EQ(at == std::string::npos ? "" : ConfigText().substr(at, ConfigText().find('\n', at) - at), row.line)
            << row.path;
    }
    SetMapBackdropFactory(nullptr);
}

} // namespace
