/* The application's libraries in an address range of their own, so the GUI
   thread's rule (GuiThreadRule.cpp) tells their frames from the test's. */
SECTIONS
{
  .text.qel_app : {
    qel_app_text_start = .;
    *libqelplatform.a:*(.text .text.*)
    *libqelengine.a:*(.text .text.*)
    *libqelviews.a:*(.text .text.*)
    qel_app_text_end = .;
  }
}
INSERT BEFORE .text;
