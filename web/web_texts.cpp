#include "web/web_texts.h"

#include <array>
#include <cstdlib>
#include <optional>

#include "client/json_text.h"

namespace kwart {

namespace {

constexpr std::array texts{
    PageText{"state_normal", "Normalbetrieb", "Normal operation", "Normálna prevádzka", true},
    PageText{"state_stopped", "Ausgabe nach einem Fehler angehalten",
             "Output stopped after a failure", "Výstup zastavený po chybe", true},
    PageText{"state_retrying", "Automatische Wiederholung nach einem Fehler",
             "Automatic retry after a failure", "Automatické opakovanie po chybe", true},
    PageText{"state_overdue", "Plot überfällig", "Plot overdue", "Kreslenie mešká", true},
    PageText{"not_responding", "Server antwortet nicht", "The server does not respond",
             "Server neodpovedá", true},
    PageText{"not_running", "Server nicht aktiv", "The server is not running",
             "Server nie je spustený", true},
    PageText{"current", "Aktuell in Bearbeitung:", "Now plotting:", "Práve sa kreslí:", true},
    PageText{"remaining",
             "Geschätzte Restdauer:", "Estimated time left:", "Odhadovaný zostávajúci čas:", true},
    PageText{"queue", "Ausstehende Plotaufträge", "Waiting plot jobs", "Čakajúce úlohy kreslenia",
             true},
    PageText{"plotting_active", "Plotausgabe aktiv", "Plotting active", "Kreslenie zapnuté", true},
    PageText{"length", "Länge", "Length", "Dĺžka", true},
    PageText{"user", "Erstellt von:", "Created by:", "Vytvoril:", true},
    PageText{"time", "Zeit:", "Time:", "Čas:", true},
    PageText{"insert_stop", "Pause einfügen", "Insert stop", "Vložiť prestávku", true},
    PageText{"move_up", "Auftrag vorziehen", "Move job up", "Úlohu vyššie", true},
    PageText{"to_head", "Auftrag auf Position 1", "Job to position 1", "Úlohu na pozíciu 1", true},
    PageText{"move_down", "Auftrag zurückstellen", "Move job down", "Úlohu nižšie", true},
    PageText{"delete", "Auftrag löschen", "Delete job", "Vymazať úlohu", true},
    PageText{"confirm_delete", "Plotbild wirklich löschen?", "Really delete the plot?",
             "Naozaj vymazať kresbu?", true},
    PageText{"edit_failed", "Änderungsauftrag konnte nicht geschrieben werden.",
             "The change request could not be written.",
             "Požiadavku na zmenu nebolo možné zapísať.", true},
    // Only the page shows these.
    PageText{"plotting_off", "Plotausgabe ausgeschaltet", "Plotting switched off",
             "Kreslenie vypnuté", false},
    PageText{"last_plots", "Letzte Plots", "Last plots", "Posledné kresby", false},
    PageText{"no_history", "Noch kein Verlauf verfügbar", "No history available yet",
             "História zatiaľ nie je k dispozícii", false},
    PageText{"outcome_plotted", "geplottet", "plotted", "nakreslené", false},
    PageText{"outcome_failed", "fehlgeschlagen", "failed", "zlyhalo", false},
    PageText{"outcome_cancelled", "abgebrochen", "cancelled", "zrušené", false},
    PageText{"outcome_given_up", "aufgegeben", "given up", "vzdané", false},
    PageText{"outcome_start_failure", "nicht gestartet", "not started", "nespustené", false},
    PageText{"paper_today", "Papier heute", "Paper today", "Papier dnes", false},
    PageText{"plots_today", "Plots heute", "Plots today", "Kresby dnes", false},
    PageText{"empty", "Keine Aufträge", "No jobs", "Žiadne úlohy", false},
    PageText{"login", "Anmelden", "Log in", "Prihlásiť", false},
    PageText{"token", "Schlüssel", "Token", "Kľúč", false},
    PageText{"unreachable", "Seite hat keine Verbindung", "The page has lost its connection",
             "Stránka stratila spojenie", false},
};

std::string_view text_of(const PageText& text, PageLanguage language) {
  switch (language) {
    case PageLanguage::english:
      return text.english;
    case PageLanguage::slovak:
      return text.slovak;
    case PageLanguage::german:
      break;
  }
  return text.german;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equal_fold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The weight of one "tag;q=0.8" item, 1 without q; a q that does not read counts as 0.
double weight_of(std::string_view parameters) {
  while (!parameters.empty()) {
    const std::size_t semicolon = parameters.find(';');
    std::string_view item = trimmed(parameters.substr(0, semicolon));
    parameters = semicolon == std::string_view::npos ? "" : parameters.substr(semicolon + 1);
    if (item.size() > 2 && (item[0] == 'q' || item[0] == 'Q') && item[1] == '=') {
      const std::string number(item.substr(2));
      char* end = nullptr;
      const double q = std::strtod(number.c_str(), &end);
      if (end == number.c_str() || *end != '\0' || !(q >= 0.0 && q <= 1.0)) return 0.0;
      return q;
    }
  }
  return 1.0;
}

}  // namespace

std::span<const PageText> page_texts() {
  return texts;
}

PageLanguage language_from_accept(std::string_view accept_language) {
  std::optional<PageLanguage> best;
  double best_weight = 0.0;
  while (!accept_language.empty()) {
    const std::size_t comma = accept_language.find(',');
    const std::string_view item = accept_language.substr(0, comma);
    accept_language = comma == std::string_view::npos ? "" : accept_language.substr(comma + 1);
    const std::size_t semicolon = item.find(';');
    std::string_view tag = trimmed(item.substr(0, semicolon));
    const double weight =
        semicolon == std::string_view::npos ? 1.0 : weight_of(item.substr(semicolon + 1));
    tag = tag.substr(0, tag.find('-'));
    std::optional<PageLanguage> language;
    if (equal_fold(tag, "de")) language = PageLanguage::german;
    if (equal_fold(tag, "en")) language = PageLanguage::english;
    if (equal_fold(tag, "sk")) language = PageLanguage::slovak;
    if (language && weight > best_weight) {
      best = language;
      best_weight = weight;
    }
  }
  return best.value_or(PageLanguage::german);
}

std::string_view language_tag(PageLanguage language) {
  switch (language) {
    case PageLanguage::english:
      return "en";
    case PageLanguage::slovak:
      return "sk";
    case PageLanguage::german:
      break;
  }
  return "de";
}

std::string page_texts_json(PageLanguage language) {
  std::string json = "{";
  for (const PageText& text : texts) {
    if (json.size() > 1) json += ',';
    json += json_string(text.key) + ":" + json_string(text_of(text, language));
  }
  json += "}";
  return json;
}

}  // namespace kwart
