#include "server/printer_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <span>

#include "common/file_descriptor.h"
#include "common/ini_file.h"
#include "common/number_format.h"
#include "common/settings.h"
#include "common/text_utils.h"
#include "server/sigpipe_guard.h"

#ifdef KWART_WITH_CUPS
#include <cups/cups.h>
#endif

namespace kwart {

namespace {

constexpr std::size_t block_bytes = 2048;
constexpr std::size_t pump_bytes = 32768;    // one pumped event per 16 blocks
constexpr std::size_t buffer_bytes = 65536;  // the working buffer: read ahead of the blocks
constexpr std::size_t device_name_max = 256;
constexpr std::string_view default_document = "KESTAL-Plot";

// The name in a field of `width`: blanks before a shorter name, a longer one cut.
std::string name_field(std::string_view name, std::size_t width) {
  if (name.size() >= width) return std::string(name.substr(0, width));
  return std::string(width - name.size(), ' ') + std::string(name);
}

// Hands out the plot file block by block from a buffer filled by large reads: reading
// 2,048 bytes at a time would cost a system call per block.
class BlockReader {
 public:
  BlockReader(int fd, char* buffer, std::size_t capacity)
      : fd_(fd), buffer_(buffer), capacity_(capacity) {}

  // The next up to `n` bytes (n <= capacity) at `block`: the count, short only at the end
  // of the file, or -1 when the read failed (error()).
  std::int64_t next(std::size_t n, const char*& block) {
    if (end_ - start_ < n && !eof_) {
      std::copy(buffer_ + start_, buffer_ + end_, buffer_);
      end_ -= start_;
      start_ = 0;
      while (end_ < capacity_) {
        const ssize_t r = ::read(fd_, buffer_ + end_, capacity_ - end_);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
          error_ = errno;
          return -1;
        }
        if (r == 0) {
          eof_ = true;
          break;
        }
        end_ += static_cast<std::size_t>(r);
      }
    }
    const std::size_t got = std::min(n, end_ - start_);
    block = buffer_ + start_;
    start_ += got;
    return static_cast<std::int64_t>(got);
  }
  [[nodiscard]] int error() const { return error_; }

 private:
  int fd_;
  char* buffer_;
  std::size_t capacity_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  int error_ = 0;
};

std::string escape_name(int escape_number) {
  std::string name;
  switch (escape_number) {
    case escape::start_doc:
      name = "STARTDOC";
      break;
    case escape::end_doc:
      name = "ENDDOC";
      break;
    case escape::passthrough:
      name = "PASSTHROUGH";
      break;
    case escape::eps_printing:
      name = "EPSPRINTING";
      break;
    default:
      name = "TYPE " + fixed_int(escape_number, 6);
      break;
  }
  name.resize(11, ' ');
  return name;
}

}  // namespace

bool winprn_returnvals(ErrorLog& log, int answer, int escape_number, int last_error) {
  if (escape_number == escape::query_support) {
    if (answer != 0) return false;
    log_code_line(log, 0, "copy_prn: PASSTHROUGH not supported");
    return true;
  }
  if (answer > 0) return false;
  std::string line = "copy_prn: " + escape_name(escape_number);
  switch (answer) {
    case -1:
      line += " failed; SP_ERROR ->" + fixed_int(last_error, 9);
      break;
    case -3:
      line += " failed (SP_USERABORT)";
      break;
    case -4:
      line += " failed (SP_OUTOFDISK)";
      break;
    case -5:
      line += " failed (SP_OUTOFMEMORY)";
      break;
    default:
      line += " failed errno,GetLastError()=" + fixed_int(answer, 9) + fixed_int(last_error, 9);
      break;
  }
  log.write_line(line);
  return true;
}

// --- The spooler ------------------------------------------------------------------------

#ifdef KWART_WITH_CUPS

struct PrinterHandle {
  std::string name;
  std::string instance;
  cups_dest_t* dest = nullptr;
  int num_options = 0;
  cups_option_t* options = nullptr;

  PrinterHandle() = default;
  ~PrinterHandle() {
    if (dest) cupsFreeDests(1, dest);
    cupsFreeOptions(num_options, options);
  }
  PrinterHandle(const PrinterHandle&) = delete;
  PrinterHandle& operator=(const PrinterHandle&) = delete;
};

std::shared_ptr<PrinterHandle> open_printer(std::string_view name, std::string_view options) {
  const std::size_t slash = name.find('/');
  const std::string queue(name.substr(0, slash));
  const std::string instance(slash == std::string_view::npos ? std::string_view()
                                                             : name.substr(slash + 1));
  if (queue.empty()) return nullptr;
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(),
                                       instance.empty() ? nullptr : instance.c_str());
  if (!dest) return nullptr;
  auto handle = std::make_shared<PrinterHandle>();
  handle->name = queue;
  handle->instance = instance;
  handle->dest = dest;
  if (!options.empty()) {
    const std::string text(options);
    handle->num_options = cupsParseOptions(text.c_str(), 0, &handle->options);
  }
  return handle;
}

std::string printer_name(const PrinterHandle& printer) {
  return printer.instance.empty() ? printer.name : printer.name + "/" + printer.instance;
}

std::vector<std::string> printer_destinations() {
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    std::string name = dests[i].name;
    if (dests[i].instance) name += std::string("/") + dests[i].instance;
    names.push_back(std::move(name));
  }
  cupsFreeDests(count, dests);
  return names;
}

bool takes_raw_data(const PrinterHandle& printer) {
  const char* model =
      cupsGetOption("printer-make-and-model", printer.dest->num_options, printer.dest->options);
  if (model && equal_fold_ascii(model, "Local Raw Printer")) return true;
  // A driver that reads the plotter language itself gets it unchanged as well.
  cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, printer.dest);
  if (!info) return false;
  bool hpgl = false;
  if (ipp_attribute_t* formats =
          cupsFindDestSupported(CUPS_HTTP_DEFAULT, printer.dest, info, "document-format")) {
    for (int i = 0; i < ippGetCount(formats); ++i) {
      const char* format = ippGetString(formats, i, nullptr);
      if (format && equal_fold_ascii(format, "application/vnd.hp-hpgl")) hpgl = true;
    }
  }
  cupsFreeDestInfo(info);
  return hpgl;
}

namespace {

// One raw document on the spooler: STARTDOC, PASSTHROUGH blocks, ENDDOC.
class SpoolerDocument {
 public:
  explicit SpoolerDocument(const PrinterHandle& printer) : printer_(printer) {}

  // Gives the answer of STARTDOC: positive when the document was started.
  int start(const std::string& title) {
    job_ = cupsCreateJob(CUPS_HTTP_DEFAULT, printer_.name.c_str(), title.c_str(),
                         printer_.num_options, printer_.options);
    if (job_ > 0 && cupsStartDocument(CUPS_HTTP_DEFAULT, printer_.name.c_str(), job_, title.c_str(),
                                      CUPS_FORMAT_RAW, 1) == HTTP_STATUS_CONTINUE) {
      return job_;
    }
    last_error_ = static_cast<int>(cupsLastError());
    // A job that was created but got no document would wait in the queue for good.
    if (job_ > 0) cupsCancelJob2(CUPS_HTTP_DEFAULT, printer_.name.c_str(), job_, 1);
    job_ = 0;
    return -1;
  }
  // Takes one block. Blocks travel to the spooler in batches (a request write per 2,048
  // bytes costs more than the transfer itself), so a refusal shows at the block whose
  // batch it was, or at flush().
  int passthrough(const char* data, std::size_t n) {
    if (pending_.size() + n > batch_bytes && flush() < 0) return -1;
    pending_.append(data, n);
    return static_cast<int>(n);
  }
  // Sends the blocks taken so far; positive, or -1 when the spooler refused them.
  int flush() {
    if (pending_.empty()) return 1;
    const http_status_t status =
        cupsWriteRequestData(CUPS_HTTP_DEFAULT, pending_.data(), pending_.size());
    pending_.clear();
    if (status == HTTP_STATUS_CONTINUE) return 1;
    last_error_ = static_cast<int>(cupsLastError());
    return -1;
  }
  // Gives the answer of ENDDOC: positive when the spooler took the document. Its verdict
  // on the data comes here; a refused document is cancelled, or it would be held for good.
  int end() {
    const ipp_status_t status = cupsFinishDocument(CUPS_HTTP_DEFAULT, printer_.name.c_str());
    if (status < IPP_STATUS_REDIRECTION_OTHER_SITE) return 1;
    last_error_ = static_cast<int>(status);
    cupsCancelJob2(CUPS_HTTP_DEFAULT, printer_.name.c_str(), job_, 1);
    return -1;
  }
  [[nodiscard]] int last_error() const { return last_error_; }

 private:
  static constexpr std::size_t batch_bytes = 32768;

  const PrinterHandle& printer_;
  std::string pending_;
  int job_ = 0;
  int last_error_ = 0;
};

}  // namespace

#else  // no spooler in this build

struct PrinterHandle {
  std::string name;
};

std::shared_ptr<PrinterHandle> open_printer(std::string_view, std::string_view) {
  return nullptr;
}
std::string printer_name(const PrinterHandle& printer) {
  return printer.name;
}
std::vector<std::string> printer_destinations() {
  return {};
}
bool takes_raw_data(const PrinterHandle&) {
  return false;
}

#endif

// --- The printer the server holds ------------------------------------------------------

void select_printer(const PrinterOutput& out) {
  PrinterState& held = out.held;
  if (held.valid && held.dc) return;
  if (!held.valid) {
    const std::string stored = ini_read_string(out.dir, settings_file, settings_section,
                                               "WINSPOOL_DEVNAM", "", device_name_max);
    if (!stored.empty()) {
      held.dc = open_printer(stored);
      held.valid = held.dc != nullptr;
      if (held.dc) return;
    }
  }
  const std::string preset = held.last_choice ? held.last_choice->name : std::string();
  std::optional<PrinterChoice> choice = out.prompter.choose_printer(printer_destinations(), preset);
  if (!choice) return;
  held.last_choice = choice;
  held.dc = open_printer(choice->name, choice->options);
  held.valid = held.dc != nullptr;
  if (!held.dc) return;

  // The device settings of the choice: the destination, a zero byte, its options. Never
  // empty, so the choice is always on record beside its name.
  std::string record = choice->name.substr(0, choice->name.find('\0'));
  record.push_back('\0');
  record += choice->options;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(record.data());
  ini_write_struct(out.dir, settings_file, settings_section, "WINSPOOL_DEVMOD",
                   std::span<const std::uint8_t>(bytes, record.size()));
  std::string name = choice->name.substr(0, choice->name.find('\0'));
  if (name.size() > device_name_max) name.resize(device_name_max);
  if (!ini_write_string(out.dir, settings_file, settings_section, "WINSPOOL_DEVNAM", name)) {
    // The choice is used all the same; the stored name keeps its old value.
    log_code_line(out.errors, errno, "winprn_returnvals-1");
  }
}

PrinterHandle* printer_dc(const PrinterOutput& out) {
  if (!out.held.valid) select_printer(out);
  return out.held.valid ? out.held.dc.get() : nullptr;
}

void choose_printer(const PrinterOutput& out) {
  out.held.dc.reset();
  out.held.valid = true;  // skips the stored name: the dialog is shown
  select_printer(out);
}

// --- Output -----------------------------------------------------------------------------

#ifdef KWART_WITH_CUPS
namespace {

// Marks the blocks as going out for as long as they do.
class SendingScope {
 public:
  explicit SendingScope(bool* flag) : flag_(flag), was_(flag && *flag) {
    if (flag_) *flag_ = true;
  }
  ~SendingScope() {
    if (flag_) *flag_ = was_;
  }
  SendingScope(const SendingScope&) = delete;
  SendingScope& operator=(const SendingScope&) = delete;

 private:
  bool* flag_;
  bool was_;
};

}  // namespace
#endif

void copy_prn(const PrinterOutput& out, std::string_view file, PrinterHandle* printer,
              std::string_view document, PrintResult& result) {
  ErrorLog& log = out.errors;
  result = PrintResult::file_problem;
  const auto st = out.dir.stat(file);
  if (!st || st->is_directory || st->size <= 0 ||
      st->size > std::numeric_limits<std::int32_t>::max()) {
    return;
  }
  const UniqueFd fd = out.dir.open_read(file);
  if (fd.get() < 0) {
    log_code_line(log, errno, "copy_prn-1");
    log.write_line("copy_prn-1:name=" + name_field(file, 30));
    return;
  }
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[buffer_bytes]);
  if (!buffer) {
    log_code_line(log, ENOMEM, "copy_prn-2");
    result = PrintResult::no_buffer;
    return;
  }

  std::shared_ptr<PrinterHandle> from_dialog;
  if (!printer) {
    log_code_line(log, 0, "copy_prn-3: hPrnDC=0");
    std::optional<PrinterChoice> choice =
        out.prompter.choose_printer(printer_destinations(), std::string_view());
    // Nothing was printed: reporting success would delete the job unplotted.
    if (!choice) {
      result = PrintResult::not_started;
      return;
    }
    from_dialog = open_printer(choice->name, choice->options);
    printer = from_dialog.get();
  }

  std::string_view title = document.substr(0, static_cast<std::size_t>(zstr_len(document)));
  if (title.empty()) title = default_document;
  const std::string title_text(title);

#ifdef KWART_WITH_CUPS
  if (!printer) {
    // The chosen destination is gone: no document can be started on it.
    winprn_returnvals(log, -1, escape::start_doc, static_cast<int>(cupsLastError()));
    result = PrintResult::not_started;
    log.write_line("copy_prn-4: len_titel,titel=" +
                   fixed_int(static_cast<std::int64_t>(title.size()), 6) + "  " + title_text);
    return;
  }
  if (winprn_returnvals(log, takes_raw_data(*printer) ? 1 : 0, escape::query_support, 0)) {
    result = PrintResult::no_raw_data;
    return;
  }
  // The spooler knows no EPS printing mode to switch on; raw data goes out as it is.

  const SigpipeGuard sigpipe;
  SpoolerDocument doc(*printer);
  const int started = doc.start(title_text);
  if (winprn_returnvals(log, started, escape::start_doc, doc.last_error())) {
    result = PrintResult::not_started;
    log.write_line("copy_prn-4: len_titel,titel=" +
                   fixed_int(static_cast<std::int64_t>(title.size()), 6) + "  " + title_text);
    return;
  }

  result = PrintResult::sent;
  const std::int64_t size = st->size;
  BlockReader reader(fd.get(), buffer.get(), buffer_bytes);
  bool refused = false;
  SendingScope sending(out.sending);
  for (std::int64_t p = 1; p <= size; p += static_cast<std::int64_t>(block_bytes)) {
    if (out.pump && (p - 1) % static_cast<std::int64_t>(pump_bytes) == 0) out.pump->pump_one();
    const std::int64_t count = std::min<std::int64_t>(size - p + 1, block_bytes);
    const char* block = nullptr;
    const std::int64_t got = reader.next(block_bytes, block);
    const std::int64_t sendable = std::min(std::max<std::int64_t>(got, 0), count);
    if (sendable > 0) {
      const int sent = doc.passthrough(block, static_cast<std::size_t>(sendable));
      if (winprn_returnvals(log, sent, escape::passthrough, doc.last_error())) {
        result = PrintResult::send_failed;
        refused = true;
        break;
      }
    }
    if (got < count) {
      // A read that failed, or a file that ended before its size: the document is short,
      // so the job must not count as printed.
      log.write_line("copy_prn: read() e,wSize,i=" + fixed_int(got < 0 ? reader.error() : -1, 7) +
                     fixed_int(count, 7) + fixed_int(p, 7));
      result = PrintResult::send_failed;
      break;
    }
  }
  if (!refused) {
    // What was read goes to the spooler before the document ends, a short one included.
    const int flushed = doc.flush();
    if (winprn_returnvals(log, flushed, escape::passthrough, doc.last_error())) {
      result = PrintResult::send_failed;
    }
  }
  const int ended = doc.end();
  // The blocks stream to the spooler, which answers for all of them at the end: a refusal
  // there means the data did not arrive, and the job must not count as printed.
  if (winprn_returnvals(log, ended, escape::end_doc, doc.last_error()) &&
      result == PrintResult::sent) {
    result = PrintResult::send_failed;
  }
#else
  (void)printer;
  (void)title_text;
  log.write_line("copy_prn: no printer spooler in this build");
  result = PrintResult::not_started;
#endif
}

}  // namespace kwart
