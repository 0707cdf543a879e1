// rep_send archive selection: finds the result archives of the easy
// collection, lets the operator choose one page by page, runs qvextract to cut
// it down to the size limits, and puts the archive to send into the send list.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/shell.h"
#include "repsend.h"

namespace {

// The pattern carries its own single quotes for the shell command. It matches "result", 14 digits
// and one of four endings, anchored at the end of the path.
const char kArcPattern[] =
    "'/result[0-9]{14}(extract\\.tar\\.gz|extract\\.tar|\\.tar\\.gz|\\.tar)$'";
// kPage is the number of archives listed per screen.
const int kPage = 10;

std::string q(const std::string& s) { return quarn::os::shellQuote(s); }

// Lines of a command's output; the command's exit code.
int outputLines(const std::string& command, std::vector<std::string>& lines) {
  // The lines are cleared first. Output is split on '\n' with empty lines dropped, the buffer is
  // freed, and the command's code is returned even when lines were read.
  lines.clear();
  char* out = NULL;
  size_t size = 0;
  int rc = procGetOutput(command.c_str(), &out, &size);
  if (out != NULL) {
    std::string all(out, size);
    free(out);
    size_t pos = 0;
    while (pos < all.size()) {
      size_t end = all.find('\n', pos);
      if (end == std::string::npos) end = all.size();
      if (end > pos) lines.push_back(all.substr(pos, end - pos));
      pos = end + 1;
    }
  }
  return rc;
}

std::string base(const std::string& path) {
  char buf[RS_PATH_SIZE];
  baseName(path.c_str(), buf, sizeof buf);
  return buf;
}

std::string dir(const std::string& path) {
  char buf[RS_PATH_SIZE];
  dirName(path.c_str(), buf, sizeof buf);
  return buf;
}

bool isExtracted(const std::string& name) {
  // "result" plus 14 digits is 20 characters, so an extracted archive has "extract" at offset 20.
  return name.size() >= 27 && name.compare(20, 7, "extract") == 0;
}

void arcSize(const std::string& path, char* buf, size_t size) {
  struct stat st;
  // lstat makes a link show its own size; when the call fails, "unknown" is shown instead of a
  // number.
  if (lstat(path.c_str(), &st) != 0) {
    RSLOG("### stat error %s (getArcSize)", path.c_str());
    strlcpy(buf, "unknown", size);
    return;
  }
  arcSizeText(st.st_size, buf, size);
}

void dispArcFile(const std::vector<std::string>& names, const std::string& where, int start,
                 int* last, std::string* offer) {
  int count = static_cast<int>(names.size());
  *last = start + kPage - 1 < count - 1 ? start + kPage - 1 : count - 1;
  clearScreen();
  show("SND01001I");
  show("SND01002I");
  show("SND01011I");
  printf("%-4s%-23s%-12s%-16s\n", " -- ", " ------------------- ", "-------- ", "-------------- ");
  for (int i = start; i <= *last; ++i) {
    char when[64], sz[64];
    getArcMKTime(names[i].c_str(), when, sizeof when);
    arcSize(where + "/" + names[i], sz, sizeof sz);
    printf("%3d.%-23s%-12s%-16s\n", i + 1, when, sz,
           msgGet(isExtracted(names[i]) ? "SND01003I" : "SND01004I"));
  }
  show("SND01005I");
  offer->clear();
  // "n," is offered only when more than a page remains from start, and "p," only when this is not
  // the first page. The offer text goes into the prompt.
  if (count - start > kPage) {
    show("SND01006I");
    *offer += "n,";
  }
  if (start != 0) {
    show("SND01007I");
    *offer += "p,";
  }
  show("SND01008I");
}

void refuse() {
  show("SND00107I");
  fputc('\n', stdout);
}

// The operator's choice among `names`: the index, or -1 to quit.
int inOutArcFile(const std::vector<std::string>& names, const std::string& where) {
  int start = 0;
  int count = static_cast<int>(names.size());
  for (;;) {
    int last = 0;
    std::string offer;
    dispArcFile(names, where, start, &last, &offer);
    char prompt[1024];
    msgGetV(prompt, sizeof prompt, "SND01009I", start + 1, last + 1, offer.c_str());
    // The inner loop asks again after a refusal without redrawing the page, while n and p break
    // out so the outer loop redraws it. A read failure quits with -1, and an empty answer silently
    // asks again.
    for (;;) {
      fputs(prompt, stdout);
      char ans[256];
      if (readAnswer(ans, sizeof ans) != 0) {
        fputc('\n', stdout);
        return -1;
      }
      if (ans[0] == '\0') continue;
      if (ans[1] == '\0' && (ans[0] == 'q' || ans[0] == 'Q')) return -1;
      if (ans[1] == '\0' && (ans[0] == 'n' || ans[0] == 'N')) {
        if (last >= count - 1) {
          refuse();
          continue;
        }
        start = last + 1;
        break;
      }
      if (ans[1] == '\0' && (ans[0] == 'p' || ans[0] == 'P')) {
        if (start == 0) {
          refuse();
          continue;
        }
        // Going back moves one page, with the start clamped at 0.
        start = start >= kPage ? start - kPage : 0;
        break;
      }
      // Only a number on the page shown (1-based) is accepted. The length limit keeps atoi within
      // int range.
      if (isNumeric(ans) && strlen(ans) < 9) {
        int n = atoi(ans);
        if (n >= start + 1 && n <= last + 1) return n - 1;
      }
      refuse();
    }
  }
}

}  // namespace

// This expects a base name. Offsets 6 to 19 are read as year, month, day, hour, minute and second
// without checking they are digits. A name under 20 characters gives " ".
void getArcMKTime(const char* name, char* buf, size_t size) {
  std::string b(name);
  if (b.size() < 20) {
    strlcpy(buf, " ", size);
    return;
  }
  snprintf(buf, size, " %s/%s/%s %s:%s:%s ", b.substr(6, 4).c_str(), b.substr(10, 2).c_str(),
           b.substr(12, 2).c_str(), b.substr(14, 2).c_str(), b.substr(16, 2).c_str(),
           b.substr(18, 2).c_str());
}

// Up to 1024 KB, the kilobytes are rounded up: 1 byte gives " 1KB ". Above that, the text shows
// whole MB plus tenths truncated from the leftover KB, with 1 added for a partial KB unless the KB
// are a whole number of MB. For example, 1536*1024+7 bytes gives k=1536 and rest=1, so
// 512*10/1024+1 = 6 and " 1.6MB ". Tenths of 10 carry into the next megabyte.
void arcSizeText(long long bytes, char* buf, size_t size) {
  long long k = bytes / 1024;
  int rest = bytes % 1024 != 0;
  if (k < 1025) {
    snprintf(buf, size, " %lldKB ", k + rest);
    return;
  }
  long long whole = k / 1024;
  long long tenths = k % 1024 == 0 ? 0 : (k % 1024) * 10 / 1024 + rest;
  if (tenths >= 10) {
    tenths = 0;
    ++whole;
  }
  snprintf(buf, size, " %lld.%lldMB ", whole, tenths);
}

int arcFileGets(Vc* names) {
  std::vector<std::string> lines;
  // The program's directory is searched first. The current directory is tried only when that
  // search finds nothing, and failures of either command are only logged.
  std::string cmd = "ls " + q(gParam.progDir) + "/result*tar* | grep -E " + kArcPattern;
  int rc = outputLines(cmd, lines);
  if (lines.empty()) {
    if (rc < 0) RSLOG("### procGetOutput error : command=%s (arcFileGets)", cmd.c_str());
    cmd = std::string("ls ./result*.tar* | grep -E ") + kArcPattern;
    rc = outputLines(cmd, lines);
    if (rc < 0) RSLOG("### procGetOutput error : command=%s (arcFileGets)", cmd.c_str());
  }
  // Only archives of this user's own: the directory searched may be one
  // others can write, and a link or another user's file there would be sent
  // as if it were a result of this collection.
  vcFree(names);
  vcInit(names);
  for (const std::string& l : lines) {
    struct stat st;
    // Each path must pass lstat and isTrustedFile; rejected ones are logged and left out, and the
    // count kept is returned.
    if (lstat(l.c_str(), &st) != 0 || !isTrustedFile(&st)) {
      RSLOG(
          "### archive not used : not a regular file of root writable by root only : %s "
          "(arcFileGets)",
          l.c_str());
      continue;
    }
    vcAdd(names, l.c_str());
  }
  return vcSize(names);
}

int selResultArcFile(Vc* list, int, char**) {
  // Exactly one -F file skips the search. stat follows a link, and the target must be a regular
  // file, otherwise the result is RS_BAD_OPTION.
  if (vcSize(&gParam.files) == 1) {
    const char* f = vcGet(&gParam.files, 0);
    struct stat st;
    if (stat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
      RSLOG("### %s not exist.(selResultArcFile)", f);
      show("SND00016E", f);
      return RS_BAD_OPTION;
    }
    vcAdd(list, f);
    return 0;
  }
  Vc found;
  vcInit(&found);
  int count = arcFileGets(&found);
  if (count <= 0) {
    vcFree(&found);
    show("SND00019E");
    return RS_NO_ARCHIVE;
  }
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(base(vcGet(&found, i)));
  // All names come from one directory glob, so the first path's directory serves for all of them.
  std::string where = dir(vcGet(&found, 0));
  std::string chosen;
  if (count == 1) {
    chosen = vcGet(&found, 0);
  } else if (gParam.silent) {
    chosen = vcGet(&found, count - 1);
  } else {
    int i = inOutArcFile(names, where);
    if (i < 0) {
      vcFree(&found);
      return RS_QUIT;
    }
    chosen = where + "/" + names[i];
  }
  vcFree(&found);
  vcAdd(list, chosen.c_str());
  return 0;
}

int resetArchive(Vc* list, const char* output) {
  // The output asked for, and only when the extraction wrote it: a name that
  // did not exist before, now this user's regular file.
  struct stat st;
  // The list is replaced only when output names a regular file, not a link, owned by the effective
  // uid. Otherwise the list stays as it was and -1 is returned.
  if (output == NULL || output[0] == '\0' || lstat(output, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != geteuid()) {
    RSLOG("### extracted archive not written : %s (resetArchive)", output != NULL ? output : "");
    show("SND00019E");
    return -1;
  }
  vcFree(list);
  vcInit(list);
  vcAdd(list, output);
  return 0;
}

namespace {

// A name for the extraction's output beside `archive`: "result", the
// fourteen digits of the time, "extract.tar.gz", that names nothing yet
// (a later second when this one's name is taken, by the archive itself too).
bool freshOutput(const char* archive, std::string& output) {
  // The first try uses makePrefix's text cut at its first dot; later tries format the local time i
  // seconds after now, up to 1000 tries. A name is free only when lstat fails with ENOENT, so any
  // other error moves on to the next second.
  char prefix[64] = "";
  makePrefix(prefix, sizeof prefix, 1);
  char* dot = strchr(prefix, '.');
  if (dot != NULL) *dot = '\0';
  time_t t = time(NULL);
  for (int i = 0; i < 1000; ++i) {
    if (i > 0) {
      time_t later = t + i;
      struct tm tm;
      localtime_r(&later, &tm);
      snprintf(prefix, sizeof prefix, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
               tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
    output = dir(archive) + "/result" + prefix + "extract.tar.gz";
    struct stat st;
    if (lstat(output.c_str(), &st) != 0 && errno == ENOENT) return true;
  }
  return false;
}

}  // namespace

int procExtractMethod(const char* archive, char* outputBuf, size_t size) {
  // The buffer is emptied first, so callers see "" when no extraction runs. That happens when the
  // archive already fits and the mode becomes EXT_NONE, and for any other mode, EXT_NONE included.
  if (size > 0) outputBuf[0] = '\0';
  std::string output;
  std::string program = q(std::string(gParam.progDir) + "/qvextract");
  std::string cmd;
  switch (gParam.extractMode) {
    case EXT_AUTO_OPT:
    case EXT_AUTO: {
      Vc one;
      vcInit(&one);
      vcAdd(&one, archive);
      int fits = checkSendSize(&one) == 0;
      vcFree(&one);
      if (fits) {
        gParam.extractMode = EXT_NONE;
        return 0;
      }
      // maxSize is in kilobytes and qvextract is given bytes: 2048 becomes 2097152.
      cmd = " -s -z " + std::to_string(gParam.maxSize * 1024) + " -d 1 -r";
      break;
    }
    case EXT_FIRST_OPT:
    case EXT_FIRST:
      cmd = " -s -1 -r";
      break;
    case EXT_MANUAL_OPT:
    case EXT_MANUAL:
      cmd = " -r";
      break;
    default:
      return 0;
  }
  if (!freshOutput(archive, output)) {
    RSLOG("### no free name for the extracted archive beside %s (procExtractMethod)", archive);
    return -1;
  }
  // The output name is stored before qvextract runs, so the caller knows which file to check even
  // when the run fails.
  strlcpy(outputBuf, output.c_str(), size);
  cmd = program + " -f " + q(archive) + " -o " + q(output) + cmd;
  if (gParam.logDir[0] != '\0') cmd += " -P " + q(gParam.logDir);
  // The child keeps the terminal and its own Ctrl-C; this process does not
  // clean up meanwhile (the handler returns while the trap flag is off).
  fflush(stdout);
  gParam.trap = 0;
  int rc = runCommand(cmd.c_str(),
                      gParam.silent ? (PROC_STDIN_NULL | PROC_STDOUT_NULL | PROC_STDERR_NULL) : 0);
  gParam.trap = 1;
  // The handler is installed again after the child, once cleanup is allowed again.
  installTrap();
  if (rc != 0) {
    RSLOG("### Failed to exec : command=%s (procExtractMethod)", cmd.c_str());
    return rc;
  }
  return 0;
}

int selRsltExtrctSzChck(int argc, char** argv) {
  Vc arc;
  vcInit(&arc);
  int rc = selResultArcFile(&arc, argc, argv);
  if (rc != 0) {
    vcFree(&arc);
    return rc;
  }
  if (!gParam.hasExtractor) {
    gParam.extractMode = EXT_NONE;
  } else {
    for (;;) {
      // Method choice (asked unless an option chose it or output is silent).
      int m = gParam.extractMode;
      int status = 0;
      // The method menu appears only when no option chose the mode and output is not silent; it
      // accepts 1, 2, 3, q or Q, and a read failure counts as q. When extraction is declined or
      // fails and the operator answers y, the loop shows this menu again.
      if (m != EXT_AUTO_OPT && m != EXT_FIRST_OPT && m != EXT_MANUAL_OPT && !gParam.silent) {
        clearScreen();
        show("SND01001I");
        show("SND01010I", base(vcGet(&arc, 0)).c_str());
        show("SND01101I");
        show("SND01102I");
        show("SND01103I");
        show("SND01104I");
        show("SND01005I");
        show("SND01008I");
        char ans[256];
        for (;;) {
          fputs(msgGet("SND01105I"), stdout);
          if (readAnswer(ans, sizeof ans) != 0) {
            fputc('\n', stdout);
            ans[0] = 'q';
            ans[1] = '\0';
            break;
          }
          if (ans[0] != '\0' && ans[1] == '\0' && strchr("123Qq", ans[0]) != NULL) break;
          refuse();
        }
        if (ans[0] == 'q' || ans[0] == 'Q') {
          vcFree(&arc);
          return RS_QUIT;
        }
        gParam.extractMode = ans[0] == '1' ? EXT_AUTO : ans[0] == '2' ? EXT_FIRST : EXT_MANUAL;
      }
      char output[RS_PATH_SIZE];
      status = procExtractMethod(vcGet(&arc, 0), output, sizeof output);
      m = gParam.extractMode;
      bool optionMode = m == EXT_AUTO_OPT || m == EXT_FIRST_OPT || m == EXT_MANUAL_OPT;
      if (status == 0) {
        // EXT_NONE means the archive fit, so the original is sent unchanged.
        if (m == EXT_NONE) break;
        if (resetArchive(&arc, output) != 0) {
          vcFree(&arc);
          return RS_NO_ARCHIVE;
        }
        if (checkSendSize(&arc) == 0) break;
        if (gParam.silent) {
          vcFree(&arc);
          return RS_TOO_LARGE;
        }
        show("SND00007E");
        // A mode chosen by option cannot ask again and ends with RS_TOO_LARGE. In the menu, y goes
        // round again with the extracted archive as the input.
        if (optionMode || checkYNQ(msgGet("SND01107I")) != 'y') {
          vcFree(&arc);
          return optionMode ? RS_TOO_LARGE : RS_QUIT;
        }
      } else {
        if (optionMode || gParam.silent) {
          show("SND00020E");
          vcFree(&arc);
          return RS_EXTRACT_FAILED;
        }
        if (checkYNQ(msgGet("SND01107I")) != 'y') {
          vcFree(&arc);
          return RS_QUIT;
        }
        // After a failed extraction and y, the mode is reset and the loop shows the menu again.
        gParam.extractMode = EXT_NONE;
      }
    }
  }
  // An archive already in the send list is not added twice.
  vcAddIfNotExist(&gParam.sendList, vcGet(&arc, 0));
  vcFree(&arc);
  return 0;
}
