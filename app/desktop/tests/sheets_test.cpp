#include "app/desktop/sheets.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include "app/application.h"
#include "app/desktop/tests/gui_test_support.h"
#include "tests/support/temp_folder.h"

using kv::desktop::OKVSheet;
using kv::desktop::sheet_presenter;
using kv::desktop::testing::pump_until;
using kv::desktop::testing::settle;

namespace {

constexpr int yes = kv::appkit::alert_first_button;
constexpr int no = kv::appkit::alert_second_button;

// Sheets on a main window of their own, answered with real keys.
class Sheets : public ::testing::Test {
protected:
    // How many screen pixels make one of the toolkit's (GDK_SCALE).
    virtual int scale() const { return 1; }
    void SetUp() override
    {
        const std::string reason =
            kv::desktop::testing::gui_unavailable_reason("", scale(), kv::desktop::testing::default_screen);
        if (!reason.empty())
            GTEST_SKIP() << reason;
        window = new wxFrame(nullptr, wxID_ANY, "Main", wxPoint(100, 100), wxSize(500, 400));
        window->Show();
        sheets.emplace(window);
        settle();
    }
    void TearDown() override
    {
        if (sheets) {
            sheets->dismiss_all();
            sheets.reset();
        }
        if (window)
            window->Destroy();
        settle();
    }

    // A question; its answer lands in `answer`.
    OKVSheet* ask()
    {
        answer.reset();
        kv::appkit::alert a;
        a.title = "Overwrite External Edit Image";
        a.text = "Do you want to process the RAF and overwrite this TIFF with the converted DNG?";
        a.buttons = {"Yes", "No"};
        sheets->show(a, [this](int code) { answer = code; });
        OKVSheet* sheet = sheets->current();
        EXPECT_NE(sheet, nullptr);
        pump_until(
            [&] { return sheet && wxWindow::FindFocus() && wxGetTopLevelParent(wxWindow::FindFocus()) == sheet; }, 5);
        settle();
        return sheet;
    }

    wxFrame* window = nullptr;
    std::optional<sheet_presenter> sheets;
    std::optional<int> answer;
};

// Follows GTK: the default button has the focus when the sheet shows, Tab
// moves it, Return and Space press the focused button; Escape is the safe
// answer wherever the focus is.
TEST_F(Sheets, KeysPressTheFocusedButtonAndEscapeKeepsTheSafeAnswer)
{
    struct row {
        std::vector<int> keys;
        int answer;
    };
    const row rows[] = {
        {{WXK_RETURN}, yes},
        {{' '}, yes},
        {{WXK_TAB, WXK_RETURN}, no},
        {{WXK_TAB, ' '}, no},
        {{WXK_TAB, WXK_TAB, WXK_RETURN}, yes},
        {{WXK_TAB, WXK_NUMPAD_ENTER}, no},
        {{WXK_ESCAPE}, no},
        {{WXK_TAB, WXK_TAB, WXK_ESCAPE}, no},
    };
    wxUIActionSimulator keys;
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.keys));
        OKVSheet* sheet = ask();
        ASSERT_NE(sheet, nullptr);
        ASSERT_EQ(sheet->buttons().size(), 2u);
        EXPECT_EQ(wxWindow::FindFocus(), sheet->buttons()[0]) << "the default button has the focus";
        EXPECT_EQ(sheet->GetDefaultItem(), sheet->buttons()[0]);
        EXPECT_FALSE(window->IsEnabled());
        for (int key : r.keys) {
            keys.Char(key);
            settle();
        }
        ASSERT_TRUE(pump_until([&] { return answer.has_value(); }, 10));
        EXPECT_EQ(*answer, r.answer);
        EXPECT_EQ(sheets->current(), nullptr);
        EXPECT_TRUE(window->IsEnabled());
    }
}

// A long path or address in an alert is broken into lines, so the sheet
// keeps its width; every character of the text is still shown, a '&' in a
// file name too.
TEST_F(Sheets, LongWordsAreWrappedToTheSheetsWidth)
{
    const wxString url = "file:///home/someone/.local/share/kelvane/a/very/long/folder/name/that/goes/on/and/on/"
                         "README.md";
    const wxString texts[] = {
        "xdg-open found no program to show " + url + ". Choose a default program for such pages.",
        url,
        "short text\n" + url + url,
        "Could not read /photos/Tom & Jerry/DSCF0001.RAF",
    };
    for (const wxString& text : texts) {
        SCOPED_TRACE(text.utf8_string());
        kv::appkit::alert a;
        a.title = "Rock & Roll";
        a.text = text;
        sheets->show(a, {});
        OKVSheet* sheet = sheets->current();
        ASSERT_NE(sheet, nullptr);
        settle();
        EXPECT_LE(sheet->GetSize().x, sheet->FromDIP(520));
        wxString shown, title;
        for (wxWindow* w : sheet->GetChildren())
            if (auto* label = dynamic_cast<wxStaticText*>(w))
                (label->GetLabelText() == a.title ? title : shown) = label->GetLabelText();
        EXPECT_EQ(title, a.title);
        if (text.length() > 60) {
            EXPECT_GT(shown.Freq('\n'), text.Freq('\n'));
        }
        wxString joined = shown, original = text;
        joined.Replace("\n", "");
        joined.Replace(" ", "");
        original.Replace("\n", "");
        original.Replace(" ", "");
        EXPECT_EQ(joined, original);
        sheets->answer(kv::appkit::alert_first_button);
    }
}

// A modal panel opened while a sheet is up hands the focus back to the
// window it was opened on, which is disabled: the window passes it on to the
// sheet, to the button that had it, so Return and Escape work again.
TEST_F(Sheets, TheWindowPassesItsActivationOnToTheSheet)
{
    OKVSheet* sheet = ask();
    ASSERT_NE(sheet, nullptr);
    sheet->buttons()[1]->SetFocus(); // "No"
    settle();
    window->Raise();
    window->SetFocus();
    wxActivateEvent activated(wxEVT_ACTIVATE, true, window->GetId());
    activated.SetEventObject(window);
    window->ProcessWindowEvent(activated);
    ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() == sheet->buttons()[1]; }, 10));
    wxUIActionSimulator keys;
    keys.Char(WXK_RETURN);
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }, 10));
    EXPECT_EQ(*answer, no);

    // With no sheet up, the activation is the window's own.
    window->ProcessWindowEvent(activated);
    settle();
    EXPECT_EQ(sheets->current(), nullptr);
}

// A sheet answered before the X server has said that it shows (a question
// answered at once) stays gone: the server's late notice of its showing does
// not make it count as shown again, and the main window's activation, which
// raises the sheet up, does not draw it again.
TEST_F(Sheets, AnAnsweredSheetStaysGoneWhenTheServersLateNoticeComes)
{
    for (const bool activated_first : {false, true}) {
        SCOPED_TRACE(activated_first ? "the window activated while the sheet is up" : "answered at once");
        kv::appkit::alert a;
        a.title = "Processing jobs remain in queue.";
        a.text = "Cancel all processing and quit?";
        a.buttons = {"Yes", "No"};
        sheets->show(a, [this](int code) { answer = code; });
        ASSERT_NE(sheets->current(), nullptr);
        if (activated_first) {
            wxActivateEvent activated(wxEVT_ACTIVATE, true, window->GetId());
            activated.SetEventObject(window);
            window->ProcessWindowEvent(activated);
        }
        sheets->answer(yes);
        ASSERT_EQ(answer, yes);
        // The server's notices of the showing and the hiding; then the calls
        // the windows queued run, as they do before idle work destroys the
        // sheet, and what they did reaches the server.
        kv::desktop::testing::take_server_notices();
        wxTheApp->ProcessPendingEvents();
        kv::desktop::testing::take_server_notices();
        for (wxWindow* w : wxTopLevelWindows)
            EXPECT_FALSE(dynamic_cast<wxDialog*>(w) && w->IsShown()) << w->GetLabel();
        EXPECT_TRUE(kv::desktop::testing::mapped_frame(a.title.utf8_string()).IsEmpty());
        EXPECT_TRUE(window->IsEnabled());
        settle();
    }
}

// Every sheet shows its whole heading and text, at one and two screen
// pixels to the toolkit's: the heading's bold font is measured as the
// sheet takes its size (the toolkit takes in a new font only as it lays
// the sheet out, and would break the heading's last word onto a line the
// sheet has no room for).
class SheetsAtScale : public Sheets, public ::testing::WithParamInterface<int> {
protected:
    int scale() const override { return GetParam(); }
};

TEST_P(SheetsAtScale, EveryHeadingAndTextShowsWhole)
{
    const kv::test_support::temp_folder own("kv_sheets_");
    const std::string shots = kv::desktop::testing::screenshot_folder(own.path());
    kv::appkit::alert long_heading;
    long_heading.title = "The folder chosen to save the converted images in cannot be written by you";
    long_heading.text = "Choose another folder.";
    struct row {
        const char* name;
        kv::appkit::alert alert;
    };
    std::vector<wxString> not_opened;
    for (int i = 1; i <= 12; ++i)
        not_opened.push_back(wxString::Format("/photos/a folder with a long name/DSCF%04d a copy of the shoot.RAF", i));
    const row rows[] = {
        {"quit_question", kv::app::jobs_remain_question()},
        {"fatal_alert", kv::app::fatal_thread_alert()},
        {"long_heading", long_heading},
        {"files_not_opened",
         kv::desktop::files_not_opened_alert(
             "the Kelvane window open on this display did not answer; nothing was handed to it.", not_opened)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sheets->show(r.alert, {});
        OKVSheet* sheet = sheets->current();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(pump_until([&] { return sheet->IsShownOnScreen(); }, 30));
        const std::function<bool()> drawn = kv::desktop::testing::draw_anew(*sheet);
        ASSERT_TRUE(pump_until(drawn, 30));
        int labels = 0;
        for (wxWindow* w : sheet->GetChildren())
            if (auto* label = dynamic_cast<wxStaticText*>(w)) {
                ++labels;
                EXPECT_TRUE(kv::desktop::testing::shows_whole(*label)) << label->GetLabelText();
            }
        EXPECT_EQ(labels, 2);
        kv::desktop::testing::screenshot(sheet, shots + "/" + r.name + "_scale" + std::to_string(GetParam()) + ".png");
        sheets->answer(kv::appkit::alert_first_button);
        settle();
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, SheetsAtScale, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& s) { return "scale" + std::to_string(s.param); });

} // namespace
