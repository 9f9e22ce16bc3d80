// The dispatch rules of the dialog layer: queue order, what each kind of wait serves, and the Win32
// behaviours that dialogs rely on.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/thread/thread.hpp>

#include "platform/ui/MessageBox.h"
#include "platform/ui/WinApp.h"
#include "tests/ui/UiFixture.h"

using platform::ui::test::Driver;
using platform::ui::test::UnexpectedDialog;
using uitest::TestDialog;
using Log = std::vector<std::string>;

namespace
{

// Registered once during static initialisation; the handlers and the posts in this file share this
// number.
const UINT MsgAddStudy = RegisterWindowMessage("MSG_ADD_STUDY");

// Opens the dialog on the UI thread and returns once it is up. Tests end it with Esc and
// WaitFinished; otherwise the driver ends it on destruction.
struct Running
{
    TestDialog dialog; // outlives the driver, which ends the dialog's modal loop when it goes
    Driver driver;
    std::atomic<int> result{0};

    Running()
    {
        driver.Start([this] { result = static_cast<int>(dialog.DoModal()); });
        driver.WaitForDialog("Layer Test");
    }
};

} // namespace

TEST(UiDispatch_Test, RegisteredMessagesKeepTheirNumberPerName)
{
    EXPECT_EQ(RegisterWindowMessage("MSG_ADD_STUDY"), MsgAddStudy);
    EXPECT_NE(RegisterWindowMessage("MSG_UPDATE_SCHEDULE"), MsgAddStudy);
    // Win32 hands out registered messages from 0xC000 up, clear of the numbers that programs
    // choose for themselves.
    EXPECT_GE(MsgAddStudy, 0xC000u);
}

TEST(UiDispatch_Test, PostedMessagesFromWorkersArriveInOrder)
{
    Running run;
    // An EventLog rather than a plain vector, because the test thread polls it while the UI thread
    // is still adding.
    uitest::EventLog seen;
    run.dialog.MapMessage(MsgAddStudy, TestDialog::MessageHandler(
                                           [&](WPARAM w, LPARAM)
                                           {
                                               seen.Add(std::to_string(w));
                                               return LRESULT(0);
                                           }));
    boost::thread first(
        [&]
        {
            for (int i = 0; i < 500; ++i)
                ::PostMessage(run.dialog.m_hWnd, MsgAddStudy, static_cast<WPARAM>(i), 0);
        });
    first.join();
    // The join above proves that the messages were posted, not that they were handled. Copy is
    // used because Take would empty the log between polls.
    run.driver.WaitUntil([&] { return run.driver.Exists(1) && seen.Copy().size() == 500; }, "500 messages arrived");
    const auto arrived = seen.Copy();
    // ASSERT stops at the first number out of place instead of reporting up to 500 of them.
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(arrived[i], std::to_string(i));
    run.driver.Esc();
    run.driver.WaitFinished();
}

TEST(UiDispatch_Test, JoinServesSentRequestsWhilePostedClicksWait)
{
    Running run;
    uitest::EventLog order;
    // -2 is neither an index nor CB_ERR, so a worker that failed to write it would show.
    int curSelSeenByWorker = -2;
    run.dialog.MapCommand(
        BN_CLICKED, uitest::ButtonImport,
        TestDialog::CommandHandler(
            [&]
            {
                run.dialog.combo.AddString("VUX API");
                run.dialog.combo.AddString("Kova xfer");
                // The combo sorts, so Kova xfer is item 0 and VUX API, though added first, is item
                // 1. The worker must read back this 1.
                run.dialog.combo.SetCurSel(1);
                boost::thread worker(
                    [&]
                    {
                        // A read-only combo query from the worker, then a click posted back.
                        curSelSeenByWorker =
                            static_cast<int>(::SendMessage(run.dialog.combo.m_hWnd, CB_GETCURSEL, 0, 0));
                        ::PostMessage(run.dialog.m_hWnd, WM_COMMAND, MAKEWPARAM(uitest::ButtonHidden, BN_CLICKED), 0);
                        // Leaves the posted click 50 ms in which it could wrongly run before the
                        // worker is done.
                        boost::this_thread::sleep_for(boost::chrono::milliseconds(50));
                        order.Add("worker done");
                    });
                // A plain join would deadlock: the worker's SendMessage waits for the UI thread,
                // which would be waiting for the worker. JoinPumping answers sent requests and
                // leaves posted ones in the queue until the handler returns.
                platform::ui::JoinPumping(worker);
                order.Add("joined");
            }));
    run.dialog.MapCommand(BN_CLICKED, uitest::ButtonHidden,
                          TestDialog::CommandHandler([&] { order.Add("posted click"); }));
    run.driver.Click(uitest::ButtonImport);
    run.driver.WaitUntil([&] { return run.driver.Exists(1) && order.Copy().size() == 3; }, "the click ran");
    EXPECT_EQ(curSelSeenByWorker, 1);
    EXPECT_EQ(order.Copy(), (Log{"worker done", "joined", "posted click"}));
    run.driver.Esc();
    run.driver.WaitFinished();
}

TEST(UiDispatch_Test, WorkerModalIsServedDuringAJoinWithoutRunningPostedMessages)
{
    Running run;
    std::atomic<int> answer{0};
    uitest::EventLog order;
    run.dialog.MapCommand(BN_CLICKED, uitest::ButtonImport,
                          TestDialog::CommandHandler(
                              [&]
                              {
                                  // The click is posted before the box opens, so it is already in
                                  // the queue for the whole time the box is up.
                                  boost::thread worker(
                                      [&]
                                      {
                                          ::PostMessage(run.dialog.m_hWnd, WM_COMMAND,
                                                        MAKEWPARAM(uitest::ButtonHidden, BN_CLICKED), 0);
                                          answer = AfxMessageBox("Demographics differ. Import anyway?", MB_YESNO);
                                      });
                                  // The UI thread waits here, yet the worker's box must still be
                                  // shown and answered, or neither thread could go on.
                                  platform::ui::JoinPumping(worker);
                                  order.Add("joined");
                              }));
    run.dialog.MapCommand(BN_CLICKED, uitest::ButtonHidden,
                          TestDialog::CommandHandler([&] { order.Add("posted click"); }));
    run.driver.Click(uitest::ButtonImport);
    run.driver.WaitForDialog(AfxGetAppName()); // a box without a caption of its own shows the program's title
    ASSERT_EQ(run.driver.Text(platform::ui::MessageBoxTextId), "Demographics differ. Import anyway?");
    EXPECT_TRUE(order.Copy().empty()); // the posted click waits behind the join
    // The owner stays disabled while the worker's box is open.
    run.driver.Click(IDNO);
    // Two entries mean that the handler has returned and that the click it held back has run.
    run.driver.WaitUntil([&] { return run.driver.Exists(1) && order.Copy().size() == 2; }, "join and click done");
    EXPECT_EQ(answer, IDNO);
    EXPECT_EQ(order.Copy(), (Log{"joined", "posted click"}));
    run.driver.Esc();
    run.driver.WaitFinished();
}

TEST(UiDispatch_Test, ModalLoopOfAUiHandlerRunsPostedMessages)
{
    // A finishing run posts its Stop click while the operator looks at a box: the click is handled at once.
    Running run;
    uitest::EventLog order;
    run.dialog.MapCommand(BN_CLICKED, uitest::ButtonImport,
                          TestDialog::CommandHandler(
                              [&]
                              {
                                  // The click is queued while this handler still runs, so it can
                                  // be handled no earlier than in the loop of the box below.
                                  run.dialog.PostMessage(WM_COMMAND, MAKEWPARAM(uitest::ButtonHidden, BN_CLICKED));
                                  // This box is opened by the UI thread itself, and its loop
                                  // serves posted messages; a box that a worker opens holds them
                                  // back.
                                  run.dialog.MessageBox("Running", "Vantor", MB_OK);
                                  order.Add("box closed");
                              }));
    run.dialog.MapCommand(BN_CLICKED, uitest::ButtonHidden,
                          TestDialog::CommandHandler([&] { order.Add("posted click"); }));
    run.driver.Click(uitest::ButtonImport);
    run.driver.WaitForDialog("Vantor");
    // One entry while the box is still open: the click did not wait for the handler to go on.
    run.driver.WaitUntil([&] { return order.Copy().size() == 1; }, "the posted click ran inside the box's loop");
    run.driver.Enter();
    run.driver.WaitForDialog("Layer Test");
    run.driver.WaitUntil([&] { return order.Copy().size() == 2; }, "the box closed");
    EXPECT_EQ(order.Copy(), (Log{"posted click", "box closed"}));
    run.driver.Esc();
    run.driver.WaitFinished();
}

TEST(UiDispatch_Test, NotificationsFollowWin32ForProgrammaticAndUserChanges)
{
    Running run;
    CWnd* edit = run.dialog.GetDlgItem(uitest::EditMaxFiles);
    CButton check;
    check.Attach(run.dialog.GetDlgItem(uitest::CheckOverwrite)->m_hWnd);
    run.dialog.combo.AddString("Kova xfer");
    run.dialog.combo.AddString("VUX API");
    run.dialog.TakeLog();

    struct Case
    {
        const char* what;
        std::function<void()> act;
        Log expected;
    };
    // The cases build on one another. Selecting item 1 first makes picking Kova xfer a change;
    // unchecking the box first lets the later click check it again; typing puts the focus in the
    // edit, which is why the combo case begins with killfocus 1030.
    const std::vector<Case> cases = {
        {"SetWindowText on an edit", [&] { edit->SetWindowText("5"); }, {"change 1030"}},
        {"SetCurSel on a combo", [&] { run.dialog.combo.SetCurSel(1); }, {}},
        {"SetCheck on a check box", [&] { check.SetCheck(BST_UNCHECKED); }, {}},
        {"user types", [&] { run.driver.Type(uitest::EditMaxFiles, "7"); }, {"change 1030"}},
        {"user picks a combo item",
         [&] { run.driver.SelectCombo(uitest::ComboMethod, "Kova xfer"); },
         {"killfocus 1030", "selchange 1035"}},
        {"user clicks the check box", [&] { run.driver.Click(uitest::CheckOverwrite); }, {"click 1014"}},
    };
    for (const auto& testCase : cases)
    {
        testCase.act();
        run.driver.WaitIdle();
        // Taking the log empties it, so a case sees just its own events.
        EXPECT_EQ(run.dialog.TakeLog(), testCase.expected) << testCase.what;
    }
    EXPECT_TRUE(run.driver.Checked(uitest::CheckOverwrite));
    EXPECT_EQ(run.driver.Text(uitest::ComboMethod), "Kova xfer");
    run.driver.Esc();
    run.driver.WaitFinished();
}

TEST(UiDispatch_Test, BmClickReachesEnabledHiddenButtonsOnly)
{
    Running run;
    run.dialog.TakeLog();
    ::PostMessage(run.dialog.GetDlgItem(uitest::ButtonHidden)->m_hWnd, BM_CLICK, 0, 0);
    ::PostMessage(run.dialog.GetDlgItem(uitest::ButtonDisabled)->m_hWnd, BM_CLICK, 0, 0);
    run.driver.WaitIdle();
    // BM_CLICK ignores visibility but respects the disabled state, so one of the two posts gets
    // through.
    EXPECT_EQ(run.dialog.TakeLog(), Log{"click 1016"});
    // A user cannot click what is hidden or disabled.
    run.driver.Click(uitest::ButtonHidden);
    run.driver.Click(uitest::ButtonDisabled);
    run.driver.WaitIdle();
    EXPECT_EQ(run.dialog.TakeLog(), Log{});
    run.driver.Esc();
    run.driver.WaitFinished();
}

TEST(UiDispatch_Test, CloseBoxPostsACancelClickThatRunsAfterTheCloseHandler)
{
    Running run;
    run.dialog.MapMessage(WM_CLOSE, TestDialog::MessageHandler(
                                        [&](WPARAM, LPARAM)
                                        {
                                            // OnClose posts the click and returns, so close is
                                            // logged first. If it ran the click directly, the log
                                            // would read exit, close.
                                            run.dialog.OnClose(); // the default: a posted click of IDCANCEL
                                            run.dialog.Log("close");
                                            return LRESULT(0);
                                        }));
    run.dialog.TakeLog();
    run.driver.Close();
    run.driver.WaitFinished();
    // The log can still be read after the loop has ended, because the dialog object outlives its
    // window.
    EXPECT_EQ(run.dialog.TakeLog(), (Log{"close", "exit"}));
    EXPECT_EQ(run.result, IDCANCEL);
}

TEST(UiDispatch_Test, DialogKeys)
{
    struct Case
    {
        const char* what;
        UINT key;
        bool disableCancel;
        Log expected;
        // Decides which wait is used: for the end of the dialog or for an idle UI thread.
        bool ends;
    };
    const std::vector<Case> cases = {
        {"Enter clicks the default button", VK_RETURN, false, {"click 1"}, false},
        {"Esc clicks IDCANCEL", VK_ESCAPE, false, {"exit"}, true},
        {"Esc does nothing while Cancel is disabled", VK_ESCAPE, true, {}, false},
    };
    for (const auto& testCase : cases)
    {
        // A dialog of its own for each case, since Esc may end it and a disabled Cancel button
        // would affect the next case.
        Running run;
        if (testCase.disableCancel)
            run.dialog.GetDlgItem(IDCANCEL)->EnableWindow(FALSE);
        run.dialog.TakeLog();
        run.driver.Key(testCase.key);
        if (testCase.ends)
            run.driver.WaitFinished();
        else
            run.driver.WaitIdle();
        EXPECT_EQ(run.dialog.TakeLog(), testCase.expected) << testCase.what;
        // Checked in both directions, so a key that ends the dialog by mistake fails too.
        EXPECT_EQ(run.driver.Finished(), testCase.ends) << testCase.what;
    }
}

TEST(UiDispatch_Test, PreTranslateMessageSeesKeysFirstAndMaySwallowThem)
{
    struct WordDialog : TestDialog
    {
        std::string word;
        BOOL PreTranslateMessage(MSG* msg) override
        {
            // For letter keys the virtual key code equals the upper-case ASCII code, so wParam can
            // be compared and stored as a character.
            if (msg->message == WM_KEYDOWN && msg->wParam >= 'A' && msg->wParam <= 'Z')
            {
                word += static_cast<char>(msg->wParam);
                // TRUE ends the handling of the message: the letter does not reach the edit.
                return TRUE;
            }
            // Other keys take the normal path. The Esc that ends this test depends on it.
            return CDialog::PreTranslateMessage(msg);
        }
    };
    WordDialog dialog;
    Driver driver;
    driver.Start([&] { dialog.DoModal(); });
    driver.WaitForDialog("Layer Test");
    driver.Focus(uitest::EditMaxFiles);
    for (UINT key : {UINT('K'), UINT('O'), UINT('1')})
        driver.Key(key);
    driver.WaitIdle();
    EXPECT_EQ(dialog.word, "KO");
    EXPECT_EQ(driver.Text(uitest::EditMaxFiles), "1001"); // letters swallowed; the digit typed at the end
    driver.Esc();
    driver.WaitFinished();
}

TEST(UiDispatch_Test, OwnerIsDisabledWhileItsModalChildIsOpen)
{
    Running run;
    std::atomic<int> childResult{0};
    TestDialog child(&run.dialog);
    run.dialog.MapCommand(BN_CLICKED, uitest::ButtonImport,
                          TestDialog::CommandHandler([&] { childResult = static_cast<int>(child.DoModal()); }));
    run.driver.Click(uitest::ButtonImport);
    HWND childWindow = run.driver.WaitForDialog("Layer Test");
    // Owner and child share the title Layer Test, so the wait alone does not prove that the child
    // is in front; the handles do.
    ASSERT_NE(childWindow, run.dialog.m_hWnd);
    EXPECT_FALSE(run.dialog.IsWindowEnabled());
    // Input to the owner is lost while the child runs.
    run.dialog.TakeLog();
    HWND ownerButton = run.dialog.GetDlgItem(uitest::ButtonImport)->m_hWnd;
    std::atomic<bool> ran{false};
    platform::ui::PostInput(ownerButton, [&] { ran = true; });
    // Without this wait, ran could be false merely because the input had not been looked at yet.
    run.driver.WaitIdle();
    EXPECT_FALSE(ran);
    run.driver.Esc();
    // childResult is set after the child's DoModal has returned, by which time the owner must be
    // enabled again.
    run.driver.WaitUntil([&] { return childResult == IDCANCEL; }, "the child ended");
    EXPECT_TRUE(run.dialog.IsWindowEnabled());
    run.driver.Esc();
    run.driver.WaitFinished();
}

TEST(UiDispatch_Test, UnexpectedModalFailsWithItsText)
{
    Running run;
    run.dialog.MapCommand(BN_CLICKED, uitest::ButtonImport,
                          TestDialog::CommandHandler([] { AfxMessageBox("No Images Selected For Import"); }));
    run.driver.Click(uitest::ButtonImport);
    try
    {
        // The condition cannot come true, so the wait has to end through the exception. The test
        // did not ask for the box with WaitForDialog first.
        run.driver.WaitUntil([] { return false; }, "never");
        FAIL() << "no failure";
    }
    catch (const UnexpectedDialog& error)
    {
        EXPECT_NE(std::string(error.what()).find("No Images Selected For Import"), std::string::npos) << error.what();
    }
    // The driver ends whatever is still open when it goes.
}

TEST(UiDispatch_Test, StaleHandlesFailQuietly)
{
    HWND stale = nullptr;
    {
        // The inner scope ends the first dialog and its driver, so the handle used below belongs
        // to a window that is gone.
        Running run;
        stale = run.dialog.m_hWnd;
        run.driver.Esc();
        run.driver.WaitFinished();
    }
    EXPECT_FALSE(::PostMessage(stale, WM_CLOSE, 0, 0)); // no UI thread any more
    EXPECT_EQ(::SendMessage(stale, WM_GETTEXTLENGTH, 0, 0), 0);
    Running again;
    EXPECT_FALSE(IsWindow(stale));
    // The new dialog has a title of ten characters, so 0 also shows that the old handle did not
    // reach it.
    EXPECT_EQ(::SendMessage(stale, WM_GETTEXTLENGTH, 0, 0), 0);
    again.driver.Esc();
    again.driver.WaitFinished();
}

TEST(UiDispatch_Test, WorkerModalServedByTheDialogLoopLeavesOtherPostedMessagesWaiting)
{
    // As on the original platform, where a worker's box ran on the worker's own thread: while it is open the
    // main dialog's posted messages wait, even though no join is going on.
    Running run;
    uitest::EventLog order;
    run.dialog.MapCommand(BN_CLICKED, uitest::ButtonHidden,
                          TestDialog::CommandHandler([&] { order.Add("posted click"); }));
    std::atomic<int> answer{0};
    // Started by the test thread, so no handler is running and no JoinPumping is under way when
    // the box opens.
    boost::thread worker([&] { answer = AfxMessageBox("No Files Found", MB_OK); });
    run.driver.WaitForDialog(AfxGetAppName());
    run.dialog.PostMessage(WM_COMMAND, MAKEWPARAM(uitest::ButtonHidden, BN_CLICKED));
    run.driver.WaitIdle();
    EXPECT_TRUE(order.Copy().empty());
    run.driver.Enter();
    // A plain join is enough here, because this is not the UI thread and the worker can still be
    // served.
    worker.join();
    run.driver.WaitForDialog("Layer Test");
    run.driver.WaitUntil([&] { return order.Copy().size() == 1; }, "the posted click ran after the box");
    EXPECT_EQ(answer, IDOK);
    run.driver.Esc();
    run.driver.WaitFinished();
}

TEST(UiDispatch_Test, JoinPumpingOffTheUiThreadIsAPlainJoin)
{
    std::atomic<bool> ran{false};
    boost::thread worker([&] { ran = true; });
    // Called on the test thread with no dialog open, so there is nothing to serve; the worker must
    // still end up joined.
    platform::ui::JoinPumping(worker);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(worker.joinable());
}

TEST(UiDispatch_Test, ManyWorkersSendAndPostWhileTheUiJoinsThem)
{
    Running run;
    constexpr int Workers = 8, Rounds = 200;
    std::atomic<int> posted{0}, sentAnswers{0};
    int joined = 0;
    run.dialog.MapMessage(MsgAddStudy, TestDialog::MessageHandler(
                                           [&](WPARAM, LPARAM)
                                           {
                                               ++posted;
                                               return LRESULT(0);
                                           }));
    run.dialog.MapCommand(BN_CLICKED, uitest::ButtonImport,
                          TestDialog::CommandHandler(
                              [&]
                              {
                                  run.dialog.combo.AddString("VUX API");
                                  std::vector<boost::thread> workers;
                                  for (int w = 0; w < Workers; ++w)
                                      workers.emplace_back(
                                          [&]
                                          {
                                              for (int i = 0; i < Rounds; ++i)
                                              {
                                                  ::PostMessage(run.dialog.m_hWnd, MsgAddStudy, 0, 0);
                                                  // The search is answered by the UI thread, which
                                                  // serves it during the joins. VUX API is the sole
                                                  // item, so the index is 0.
                                                  if (run.dialog.combo.FindStringExact(-1, "vux api") == 0)
                                                      ++sentAnswers;
                                              }
                                          });
                                  for (auto& worker : workers)
                                      platform::ui::JoinPumping(worker);
                                  joined = posted; // posted messages wait until the joins are over
                              }));
    run.driver.Click(uitest::ButtonImport);
    // 8 workers times 200 rounds make 1600. The posts are handled after the joins, so sentAnswers
    // has its final value by then.
    run.driver.WaitUntil([&] { return posted == Workers * Rounds; }, "every posted message arrived");
    EXPECT_EQ(sentAnswers, Workers * Rounds);
    EXPECT_EQ(joined, 0);
    run.driver.Esc();
    run.driver.WaitFinished();
}
