// Control ids of the dialog templates: 101 (main window of both programs) and 534 (device
// not ready). Code names controls through these constants only.
#pragma once

namespace kwart::ctl {

// Commands that do not come from a control of their own.
inline constexpr int ok = 1;      // Enter
inline constexpr int cancel = 2;  // Escape, the close box

// Template 101.
inline constexpr int queue_list = 1000;       // list box: the queue
inline constexpr int command_text = 1001;     // edit: the plot command
inline constexpr int delete_job = 1002;       // "Auftrag löschen"
inline constexpr int edit_command = 1003;     // "Kommando ändern"
inline constexpr int move_down = 1004;        // "Auftrag zurückstellen"
inline constexpr int plotting_active = 1005;  // "Plotausgabe aktiv"
inline constexpr int plot_now = 1006;         // "Auftrag plotten"
inline constexpr int hide_output = 1007;      // "Ausgabefenster verstecken" (three-state)
inline constexpr int analyse = 1008;          // "Plotweganalyse in LOG-Datei"
inline constexpr int move_up = 1009;          // "Auftrag vorziehen"
inline constexpr int created_at = 1010;       // creation time of the selected job
inline constexpr int created_by = 1011;       // USER
inline constexpr int source = 1012;           // SOURCE
inline constexpr int insert_stop = 1013;      // "Pause einfügen"
inline constexpr int cancel_plot = 1014;      // "Plot abbrechen"
inline constexpr int chain_list = 1015;       // list box: chain contents
inline constexpr int job_length = 1017;       // paper length of the selected job
inline constexpr int current_job = 1018;      // "Aktuell in Bearbeitung:"
inline constexpr int total_length = 1019;     // total paper length of the queue
inline constexpr int current_length = 1020;   // paper length of the current job
inline constexpr int remaining_time = 1022;   // "Geschätzte Restdauer:"
inline constexpr int total_time = 1023;       // total estimated time of the queue
inline constexpr int job_time = 1024;         // estimated time of the selected job
inline constexpr int state_icon = 1025;       // icon: the server state
inline constexpr int close = 1026;            // "Schließen"
inline constexpr int scale = 1027;            // SCALE
inline constexpr int bundle = 1028;           // BUNDLE
inline constexpr int run_idle = 1029;      // "Plotprozeß mit niedriger Priorität" (three-state)
inline constexpr int move_to_head = 1030;  // "Auftrag auf Position 1"

// Template 534.
inline constexpr int retry = 4;
inline constexpr int abort = 2;
inline constexpr int device_icon = 1025;
inline constexpr int device_text = 4302;

}  // namespace kwart::ctl

// Notification codes of WM_COMMAND, as the window procedures compare them.
namespace kwart::notify {
inline constexpr int clicked = 0;           // BN_CLICKED, and commands without a control
inline constexpr int selection_change = 1;  // LBN_SELCHANGE of the queue list
inline constexpr int kill_focus = 0x0200;   // EN_KILLFOCUS of the command field
}  // namespace kwart::notify
