// The prompts through speech-dispatcher, the desktop's speech service: one
// connection, opened at the first prompt. A text is handed over and never waited
// for, so a machine without sound (where the service cannot play) never stalls the
// program. Without the service the program runs on and says once that there is no
// voice.
#include <libspeechd.h>

#include <cstdlib>

#include "core/log.h"
#include "guidance/guidance.h"

namespace {

SPDConnection* spd = nullptr;
bool spd_failed = false;  // tried once and there was no service

bool spd_connect() {
  if (spd) return true;
  if (spd_failed) return false;
  char* err = nullptr;
  spd = spd_open2("varnel", "guidance", nullptr, SPD_MODE_SINGLE, nullptr, 1, &err);
  if (!spd) {
    spd_failed = true;
    d_printf("guidance: no voice: speech-dispatcher is not there (%s)", err ? err : "no answer");
    free(err);
    return false;
  }
  if (spd_set_language(spd, guidance_voice_language) != 0)
    d_printf("guidance: speech-dispatcher has no voice for '%s'", guidance_voice_language);
  return true;
}

}  // namespace

void guidance_speechd_say(const char* text) {
  if (!spd_connect()) return;
  if (spd_say(spd, SPD_MESSAGE, text) < 0) d_printf("guidance: speech-dispatcher did not take \"%s\"", text);
}

void guidance_speechd_close() {
  if (spd) spd_close(spd);
  spd = nullptr;
}
