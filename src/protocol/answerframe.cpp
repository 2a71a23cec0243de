/*
 * Cuts the judged frame out of the raw reply by counting back from where it ends.
 */
#include "answerframe.h"

#include "judge.h"

QByteArray answerFrame(const QByteArray& request, const QByteArray& reply, const Reading& reading) {
    int length = 0;
    if (reading.verdict == Verdict::Exception)
        length = 5; // address, function | 0x80, code, CRC
    else if (reading.verdict == Verdict::Ok)
        length = expectedReply(request).length;
    if (length <= 0 || reading.frameEnd < length || reading.frameEnd > reply.size()) return {};
    // With length 7 and frameEnd 9, bytes 2 to 8 are returned.
    return reply.mid(reading.frameEnd - length, length);
}
