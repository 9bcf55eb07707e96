#include "terminalInput.h"

#include <dirent.h>
#include <histedit.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "nameQuoting.h"
#include "wordReading.h"

namespace {

// Past this many names, Tab tells how many there are rather than flood the
// screen with them.
constexpr std::size_t mostNamesListed = 200;

// libedit turns keys into characters, and characters back into bytes, by
// the C library's current character set. The user's (LC_ALL, LC_CTYPE or
// LANG) lets a name such as "wörter.txt" be typed and completed. Only this
// thread's view changes, and only while libedit works; everything else keeps
// to the C locale.
class usingTypistsCharacters {
 public:
  explicit usingTypistsCharacters(locale_t characters)
      : previous(characters != locale_t(0) ? ::uselocale(characters) : locale_t(0)) {}
  ~usingTypistsCharacters() {
    if (previous != locale_t(0)) ::uselocale(previous);
  }
  usingTypistsCharacters(const usingTypistsCharacters&) = delete;
  usingTypistsCharacters& operator=(const usingTypistsCharacters&) = delete;

 private:
  locale_t previous;
};

// The pending question, for the handler of SIGCONT: the last whole line
// printed, with a carriage return before it and a line end after it, as
// written to a terminal in the editor's mode. Changed only while no line is
// edited, and shown only while one is.
char pendingQuestion[1024] = "\r";
volatile std::size_t pendingLength = 0;
volatile sig_atomic_t lineIsEdited = 0;

// A stopped run goes on (fg): the shell has printed its own lines since, so
// the question is shown again on the line the cursor is at; libedit then
// draws the typed part of the line under it (with its signal handling on,
// it passes SIGCONT on to this handler and redraws the line once the
// interrupted read returns).
void showThePendingQuestionAgain(int) {
  if (!lineIsEdited || pendingLength == 0) return;
  const int savedError = errno;
  std::size_t sent = 0;
  while (sent < pendingLength) {
    const ssize_t put = ::write(STDOUT_FILENO, pendingQuestion + sent, pendingLength - sent);
    if (put <= 0 && errno != EINTR) break;
    if (put > 0) sent += static_cast<std::size_t>(put);
  }
  errno = savedError;
}

// The questions are printed by the dialogue; the editor adds nothing.
char* emptyPrompt(EditLine*) {
  static char nothing[] = "";
  return nothing;
}

std::string commonStart(const std::vector<std::string>& names) {
  std::string start = names.front();
  for (const std::string& name : names) {
    const auto differ = std::mismatch(start.begin(), start.end(), name.begin(), name.end());
    start.erase(differ.first, start.end());
  }
  return start;
}

// Lists the names offered below the line being edited, in columns as wide
// as the terminal allows; libedit then draws the line again beneath them.
void listNames(EditLine* editor, const std::vector<std::string>& offered, std::size_t folderPart) {
  FILE* screen = nullptr;
  if (el_get(editor, EL_GETFP, 1, &screen) != 0 || screen == nullptr) return;
  int columns = 80;
  el_get(editor, EL_GETTC, "co", &columns, nullptr);
  // The terminal is in the editor's mode here, where a line feed may not
  // return the carriage.
  std::string shown = "\r\n";
  if (offered.size() > mostNamesListed) {
    shown += std::to_string(offered.size()) + " names; type the start of the one you want\r\n";
  } else {
    // As ls shows them: a name's escape codes must not reach the terminal.
    std::vector<std::string> names;
    names.reserve(offered.size());
    for (const std::string& word : offered) names.push_back(quotedName(word.substr(folderPart)));
    std::size_t widest = 0;
    for (const std::string& name : names) widest = std::max(widest, name.size());
    const std::size_t width = widest + 2;
    const std::size_t perRow = std::max<std::size_t>(1, static_cast<std::size_t>(columns) / width);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      const bool rowEnds = i % perRow == perRow - 1 || i + 1 == offered.size();
      shown += rowEnds ? name + "\r\n" : name + std::string(width - name.size(), ' ');
    }
  }
  std::fputs(shown.c_str(), screen);
  std::fflush(screen);
}

// Tab: completes the word before the cursor as far as the names offered
// agree. A single name is completed whole, followed by a blank when it is a
// file, so that the next answer may follow; a folder ends in '/', ready for
// the next Tab. When the names agree no further than typed, they are listed.
unsigned char completeFileName(EditLine* editor, int) {
  const LineInfo* line = el_line(editor);
  const char* wordStart = line->cursor;
  while (wordStart > line->buffer && !isWordSpace(wordStart[-1])) --wordStart;
  const std::string typed(wordStart, line->cursor);
  const std::vector<std::string> offered = fileNameCompletions(typed);
  if (offered.empty()) return CC_REFRESH_BEEP;

  std::string added = commonStart(offered).substr(typed.size());
  if (offered.size() == 1 && offered.front().back() != '/') added += ' ';
  if (!added.empty()) return el_insertstr(editor, added.c_str()) == 0 ? CC_REFRESH : CC_ERROR;
  const std::size_t lastSlash = typed.rfind('/');
  listNames(editor, offered, lastSlash == std::string::npos ? 0 : lastSlash + 1);
  return CC_REDISPLAY;
}

}  // namespace

// The stream buffer under answers(): each time the dialogue has read all of
// a line, it asks libedit for the next one.
class terminalInput::editedLines : public std::streambuf {
 public:
  // Null when libedit cannot be set up; nothing is left behind then.
  static std::unique_ptr<editedLines> open() {
    std::unique_ptr<editedLines> lines(new editedLines);
    if (!lines->setUp()) return nullptr;
    return lines;
  }

  ~editedLines() override {
    // el_end puts the terminal back in the mode it was found in.
    if (editor != nullptr) el_end(editor);
    if (typedLines != nullptr) history_end(typedLines);
    if (characters != locale_t(0)) ::freelocale(characters);
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (ended) return traits_type::eof();
    int count = 0;
    const char* typed = nullptr;
    {
      const usingTypistsCharacters scope(characters);
      lineIsEdited = 1;
      typed = el_gets(editor, &count);
      lineIsEdited = 0;
    }
    // Ctrl-D on an empty line, or a terminal that can no longer be read:
    // the input ends here for good, as a pipe's does.
    if (typed == nullptr || count <= 0) {
      // After Ctrl-D (count 0) the cursor stands behind the "^D" shown.
      if (count == 0) endTheLine();
      ended = true;
      return traits_type::eof();
    }
    line.assign(typed, static_cast<std::size_t>(count));
    if (line.back() != '\n') line += '\n';
    remember(line.substr(0, line.size() - 1));
    setg(&line[0], &line[0], &line[0] + line.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  editedLines() = default;

  bool setUp() {
    characters = ::newlocale(LC_CTYPE_MASK, "", locale_t(0));
    const usingTypistsCharacters scope(characters);
    editor = el_init("lextumbler", stdin, stdout, stderr);
    typedLines = history_init();
    if (editor == nullptr || typedLines == nullptr) return false;
    HistEvent event;
    history(typedLines, &event, H_SETSIZE, 1000);
    history(typedLines, &event, H_SETUNIQUE, 1);
    el_set(editor, EL_HIST, history, typedLines);
    el_set(editor, EL_EDITOR, "emacs");
    el_set(editor, EL_PROMPT, emptyPrompt);
    // libedit's handlers put the terminal back in its normal mode before a
    // signal such as Ctrl-C's takes its usual course, and redraw the line
    // after a suspended run is resumed or the window resized.
    el_set(editor, EL_SIGNAL, 1);
    // The wide form keeps these names as given; the narrow one copies them
    // and never frees the copies.
    el_wset(editor, EL_ADDFN, L"lextumbler-complete", L"Complete a file or folder name",
            completeFileName);
    el_set(editor, EL_BIND, "^I", "lextumbler-complete", nullptr);
    // In libedit's emacs keys Ctrl-W cuts a marked region; here it deletes
    // the word before the cursor, as in a shell.
    el_set(editor, EL_BIND, "^W", "ed-delete-prev-word", nullptr);
    // libedit knows Home and End as the terminal description names them;
    // many terminals (the Linux console, tmux, screen, rxvt) send these.
    for (const char* home : {"\\e[1~", "\\e[7~"})
      el_set(editor, EL_BIND, home, "ed-move-to-beg", nullptr);
    for (const char* end : {"\\e[4~", "\\e[8~"})
      el_set(editor, EL_BIND, end, "ed-move-to-end", nullptr);
    // Last, so that the user's own settings win. It is not an error if
    // there is no ~/.editrc.
    el_source(editor, nullptr);
    return true;
  }

  void endTheLine() {
    FILE* screen = nullptr;
    if (el_get(editor, EL_GETFP, 1, &screen) != 0 || screen == nullptr) return;
    std::fputs("\n", screen);
    std::fflush(screen);
  }

  // Lines that hold an answer go into this run's history, without their
  // line end; the same line twice in a row is kept once.
  void remember(const std::string& typedLine) {
    if (typedLine.find_first_not_of(wordSpaceBytes) == std::string::npos) return;
    HistEvent event;
    history(typedLines, &event, H_ENTER, typedLine.c_str());
  }

  EditLine* editor = nullptr;
  History* typedLines = nullptr;
  locale_t characters = locale_t(0);
  std::string line;
  bool ended = false;
};

// The stream buffer under screen(): hands every byte on to standard output's
// buffer at once, and keeps the last whole line as the pending question.
class terminalInput::shownLines : public std::streambuf {
 public:
  explicit shownLines(std::streambuf* screen) : screen(screen) {
    struct sigaction goingOn {};
    goingOn.sa_handler = showThePendingQuestionAgain;
    sigemptyset(&goingOn.sa_mask);
    // Whatever else the run is doing when it goes on is not interrupted.
    goingOn.sa_flags = SA_RESTART;
    handlerInstalled = ::sigaction(SIGCONT, &goingOn, &previous) == 0;
  }
  ~shownLines() override {
    if (handlerInstalled) ::sigaction(SIGCONT, &previous, nullptr);
  }
  shownLines(const shownLines&) = delete;
  shownLines& operator=(const shownLines&) = delete;

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    note(&byte, 1);
    return screen->sputc(byte);
  }
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    note(bytes, static_cast<std::size_t>(count));
    return screen->sputn(bytes, count);
  }
  int sync() override { return screen->pubsync(); }

 private:
  void note(const char* bytes, std::size_t count) {
    const char* const end = bytes + count;
    const char* lineStart = bytes;
    for (const char* at = bytes; at < end; ++at) {
      if (*at != '\n') continue;
      line.append(lineStart, at);
      keepAsPending();
      line.clear();
      lineStart = at + 1;
    }
    line.append(lineStart, end);
  }

  // "\r", the line as far as it fits, "\r\n".
  void keepAsPending() {
    const std::size_t room = sizeof pendingQuestion - 3;
    const std::size_t kept = std::min(line.size(), room);
    pendingLength = 0;
    std::memcpy(pendingQuestion + 1, line.data(), kept);
    pendingQuestion[1 + kept] = '\r';
    pendingQuestion[2 + kept] = '\n';
    pendingLength = kept + 3;
  }

  std::streambuf* const screen;
  std::string line;  // the line being printed, up to its end
  struct sigaction previous {};
  bool handlerInstalled = false;
};

std::unique_ptr<terminalInput> terminalInput::openIfBothEndsAreTerminals() {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return nullptr;
  std::unique_ptr<editedLines> lines = editedLines::open();
  if (!lines) return nullptr;
  std::unique_ptr<shownLines> shown(new shownLines(std::cout.rdbuf()));
  return std::unique_ptr<terminalInput>(new terminalInput(std::move(lines), std::move(shown)));
}

terminalInput::terminalInput(std::unique_ptr<editedLines> editedLines,
                             std::unique_ptr<shownLines> shownLines)
    : lines(std::move(editedLines)),
      shown(std::move(shownLines)),
      typedAnswers(lines.get()),
      questions(shown.get()) {}

terminalInput::~terminalInput() = default;

std::istream& terminalInput::answers() { return typedAnswers; }

std::ostream& terminalInput::screen() { return questions; }

std::vector<std::string> fileNameCompletions(const std::string& typedWord) {
  const std::size_t lastSlash = typedWord.rfind('/');
  const std::string folderPart =
      lastSlash == std::string::npos ? std::string() : typedWord.substr(0, lastSlash + 1);
  const std::string start = typedWord.substr(folderPart.size());
  std::vector<std::string> offered;
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(
      ::opendir(folderPart.empty() ? "." : folderPart.c_str()), ::closedir);
  if (!folder) return offered;
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string name = entry->d_name;
    if (name.compare(0, start.size(), start) != 0) continue;
    if (name == "." || name == ".." || (start.empty() && name[0] == '.')) continue;
    if (name.find_first_of(wordSpaceBytes) != std::string::npos) continue;
    std::string word = folderPart + name;
    struct stat status {};
    if (::stat(word.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) word += '/';
    offered.push_back(word);
  }
  std::sort(offered.begin(), offered.end());
  return offered;
}
