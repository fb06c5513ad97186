#include "web/web_page.h"

namespace kwart {

namespace {

constexpr std::string_view css = R"KW(
* { box-sizing: border-box; }
body { font-family: system-ui, sans-serif; margin: 0; padding: 0.5rem; background: #f4f4f2;
       color: #222; max-width: 60rem; margin-inline: auto; }
section.room { background: #fff; border-radius: 6px; padding: 0.75rem; margin-bottom: 0.75rem;
               box-shadow: 0 1px 2px #0002; }
h2 { margin: 0 0 0.4rem; font-size: 1.2rem; }
h3 { margin: 0.8rem 0 0.3rem; font-size: 1rem; }
.state { display: inline-block; padding: 0.15rem 0.5rem; border-radius: 4px; font-weight: 600; }
.state.normal { background: #d8f0d8; } .state.stopped { background: #f6c9c9; }
.state.retrying { background: #fbe3b5; } .state.overdue { background: #fbe3b5; }
.state.gone { background: #ddd; color: #600; }
.off { margin-left: 0.5rem; color: #900; font-weight: 600; }
.bar { height: 0.8rem; background: #e4e4e4; border-radius: 4px; overflow: hidden; margin: 0.3rem 0; }
.bar > div { height: 100%; background: #3b7dd8; }
table { border-collapse: collapse; width: 100%; font-size: 0.95rem; }
td, th { text-align: left; padding: 0.25rem 0.3rem; border-bottom: 1px solid #eee; }
td.num, th.num { text-align: right; white-space: nowrap; }
td.name { word-break: break-all; }
tr.stop td { color: #777; font-style: italic; }
.thumb { display: inline-block; width: 2.5rem; height: 1.8rem; background: #f0f0f0; }
.thumb img { width: 100%; height: 100%; object-fit: contain; }
button { font-size: 1rem; min-width: 2.2rem; min-height: 2.2rem; margin: 0 1px; }
#banner { display: none; background: #900; color: #fff; padding: 0.4rem; border-radius: 4px; }
.muted { color: #777; }
.until { font-size: 0.8rem; }
@media (max-width: 36rem) { .wide { display: none; } }
)KW";

constexpr std::string_view script = R"KW(
'use strict';
const T = JSON.parse(document.getElementById('texts').textContent);
const EDITS = document.body.dataset.edits === '1';
const LOGGED_IN = document.body.dataset.login === '1';
let tag = null;
document.getElementById('banner').textContent = T.unreachable;

function el(name, attrs, ...children) {
  const node = document.createElement(name);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === 'class') node.className = v; else node.setAttribute(k, v);
  }
  for (const child of children) {
    if (child === null || child === undefined) continue;
    node.append(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  return node;
}

function stateOf(status) {
  if (status.server === 'not responding') return ['gone', T.not_responding];
  if (status.server === 'not running') return ['gone', T.not_running];
  const word = status.server;
  let text = T['state_' + word] || T.state_normal;
  if (word === 'retrying' && status.retry_count !== null) {
    text += ': ' + status.retry_count + (status.retry_limit !== null ? '/' + status.retry_limit : '');
  }
  return [word, text];
}

function metres(value) { return value === null || value === undefined ? '' : value.toFixed(2) + ' m'; }

async function edit(room, action, entry) {
  const body = new URLSearchParams({plotter: room, action: action, entry: entry || ''});
  const answer = await fetch('/api/edit', {method: 'POST', body: body, credentials: 'same-origin'});
  if (!answer.ok) alert(T.edit_failed);
  tag = null;
  poll(false);
}

function editButtons(room, row) {
  const cell = el('td', {class: 'num'});
  const add = (label, title, action) => {
    const button = el('button', {title: title, 'aria-label': title}, label);
    button.addEventListener('click', () => {
      if (action === 'delete' && !confirm(T.confirm_delete + '\n' + row.name)) return;
      edit(room, action, row.name);
    });
    cell.append(button);
  };
  add('\u2912', T.to_head, 'top');
  add('\u2191', T.move_up, 'up');
  add('\u2193', T.move_down, 'down');
  if (!row.stop_marker) add('\u23f8', T.insert_stop, 'pause');
  add('\u2715', T.delete, 'delete');
  return cell;
}

function queueTable(room) {
  const rows = room.queue.entries;
  if (!rows.length) return el('p', {class: 'muted'}, T.empty);
  const head = el('tr', {}, el('th', {class: 'num'}, '#'), el('th', {}, ''),
                  el('th', {}, ''), el('th', {class: 'wide'}, T.user),
                  el('th', {class: 'num'}, T.length), el('th', {class: 'num'}, T.time));
  if (EDITS && LOGGED_IN) head.append(el('th', {}, ''));
  const table = el('table', {class: 'queue'}, el('thead', {}, head));
  const body = el('tbody');
  // Finish times while plotting goes on: after the current job, one job after the other,
  // up to the first stop.
  const status = room.status;
  let finish = status.server_running && status.plotting_active ?
      Date.now() + 1000 * Math.max(0, status.remaining_seconds || 0) : null;
  for (const row of rows) {
    if (row.stop_marker) finish = null;
    let until = '';
    if (finish !== null && !row.stop_marker) {
      finish += 1000 * row.estimate_seconds;
      until = new Date(finish).toLocaleTimeString(document.documentElement.lang, {hour: '2-digit', minute: '2-digit'});
    }
    const thumb = el('span', {class: 'thumb'});
    if (room.previews && !row.stop_marker) {
      // A small PNG where the server paints them (an SVG of a large plot is heavy for a
      // phone); the size in the address makes a rewritten file a new picture.
      const picture = room.preview_png ? '.png?width=128&' : '.svg?';
      const img = el('img', {alt: '', loading: 'lazy', src: '/preview/' + encodeURIComponent(row.name) +
        picture + 'plotter=' + encodeURIComponent(room.name) + '&v=' + String(row.size)});
      img.addEventListener('load', () => thumb.classList.add('shown'));
      thumb.append(img);
    }
    const tr = el('tr', {class: row.stop_marker ? 'stop entry' : 'entry', 'data-entry': row.name},
                  el('td', {class: 'num'}, String(row.position)), el('td', {}, thumb),
                  el('td', {class: 'name'}, row.name),
                  el('td', {class: 'wide'}, row.stop_marker ? '' : row.user),
                  el('td', {class: 'num'}, row.stop_marker ? '' : metres(row.paper_length_m)),
                  el('td', {class: 'num'}, row.stop_marker ? '' : row.estimate,
                     until ? el('div', {class: 'muted until'}, '\u2192 ' + until) : null));
    if (EDITS && LOGGED_IN) tr.append(editButtons(room.name, row));
    body.append(tr);
  }
  table.append(body);
  if (room.queue.total) {
    table.append(el('tfoot', {}, el('tr', {}, el('td', {}, ''), el('td', {}, ''), el('td', {}, ''),
      el('td', {class: 'wide'}, ''), el('td', {class: 'num'}, metres(room.queue.total.paper_length_m)),
      el('td', {class: 'num'}, room.queue.total.estimate))));
  }
  return table;
}

function roomSection(room) {
  const status = room.status;
  const section = el('section', {class: 'room', 'data-room': room.name});
  section.append(el('h2', {}, room.name));
  if (room.error) { section.append(el('p', {class: 'state gone'}, room.error)); return section; }
  const [cls, text] = stateOf(status);
  const line = el('div', {}, el('span', {class: 'state ' + cls}, text));
  if (!status.plotting_active) line.append(el('span', {class: 'off'}, T.plotting_off));
  if (EDITS && LOGGED_IN) {
    const box = el('input', {type: 'checkbox', id: 'on-' + room.name});
    box.checked = status.plotting_active;
    box.addEventListener('change', () => edit(room.name, box.checked ? 'on' : 'off', ''));
    line.append(' ', box, el('label', {for: 'on-' + room.name}, T.plotting_active));
  }
  section.append(line);
  if (status.current_job !== null) {
    section.append(el('h3', {}, T.current), el('div', {class: 'current'}, status.current_job));
    const estimate = room.current_estimate_seconds;
    if (estimate && estimate > 0) {
      const done = Math.max(0, Math.min(1, 1 - status.remaining_seconds / estimate));
      const bar = el('div', {class: 'bar', role: 'progressbar', 'aria-valuenow': Math.round(done * 100)},
                     el('div', {style: 'width:' + (done * 100).toFixed(1) + '%'}));
      section.append(bar);
    }
    section.append(el('div', {}, T.remaining + ' ' + status.remaining));
  }
  section.append(el('h3', {}, T.queue), queueTable(room));
  section.append(el('h3', {}, T.last_plots));
  const attempts = room.history ? room.history.recent : [];
  if (!attempts.length) {
    section.append(el('p', {class: 'muted history'}, T.no_history));
  } else {
    const list = el('ul', {class: 'history'});
    for (const a of attempts) {
      list.append(el('li', {class: 'attempt ' + a.outcome.replace(' ', '-')},
                     (a.end ? a.end.replace('T', ' ') + ' \u00b7 ' : '') + a.entry +
                     (a.user ? ' (' + a.user + ')' : '') + ' \u00b7 ' +
                     (T['outcome_' + a.outcome.replace(' ', '_')] || a.outcome) +
                     (a.error ? ': ' + a.error : '')));
    }
    section.append(list);
  }
  section.append(el('p', {class: 'paper'}, T.paper_today + ': ' + metres(room.paper_today_m) +
                    ' \u00b7 ' + T.plots_today + ': ' + room.plots_today));
  return section;
}

function render(data) {
  const rooms = document.getElementById('rooms');
  rooms.replaceChildren(...data.plotters.map(roomSection));
  // How often the page was drawn anew without a reload: for whoever watches it work.
  rooms.dataset.renders = String(Number(rooms.dataset.renders || 0) + 1);
}

async function poll(again) {
  let wait = 1000;
  try {
    const answer = await fetch('/events', {cache: 'no-store'});
    const events = await answer.json();
    wait = events.poll_ms || wait;
    if (events.tag !== tag) {
      const data = await (await fetch('/api/plotters', {cache: 'no-store'})).json();
      tag = events.tag;
      render(data);
    }
    document.getElementById('banner').style.display = 'none';
  } catch (e) {
    document.getElementById('banner').style.display = 'block';
    wait = 2000;
  }
  if (again) setTimeout(() => poll(true), wait);
}

poll(true);
)KW";

std::string html_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string page_html(PageLanguage language, bool edits_allowed, bool logged_in) {
  std::string html = "<!DOCTYPE html>\n<html lang=\"";
  html += language_tag(language);
  html +=
      "\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>kwart</title><link rel=\"stylesheet\" href=\"/page.css\"></head>";
  html += "<body data-edits=\"";
  html += edits_allowed ? "1" : "0";
  html += "\" data-login=\"";
  html += logged_in ? "1" : "0";
  html += "\"><script type=\"application/json\" id=\"texts\">";
  // In a JSON data block only "<" could end the element early: it is written escaped.
  html += html_escaped(page_texts_json(language));
  html += "</script><div id=\"banner\"></div><main id=\"rooms\"></main>";
  if (edits_allowed && !logged_in) {
    const auto text_for = [language](std::string_view key) {
      for (const PageText& text : page_texts()) {
        if (text.key != key) continue;
        return language == PageLanguage::english  ? text.english
               : language == PageLanguage::slovak ? text.slovak
                                                  : text.german;
      }
      return std::string_view();
    };
    html +=
        "<form method=\"post\" action=\"/login\" class=\"login\"><input type=\"password\" "
        "name=\"token\" autocomplete=\"current-password\" placeholder=\"";
    html += text_for("token");
    html += "\" aria-label=\"";
    html += text_for("token");
    html += "\"> <button type=\"submit\">";
    html += text_for("login");
    html += "</button></form>";
  }
  html += "<script src=\"/page.js\"></script></body></html>\n";
  return html;
}

std::string_view page_css() {
  return css;
}
std::string_view page_script() {
  return script;
}

}  // namespace kwart
