#!/usr/bin/env python3
"""Doxygen's input filter: the public headers' // comments are their documentation.

The comment that opens a header describes the file. A comment on its own lines documents the run
of declarations that follows it, up to a blank line, the next comment or an access label, as the
headers are written: a run of several becomes a member group that shares it. A comment after a
member or a value on its line documents that one. Every line stays where it was, so that
Doxygen's warnings name the header's own lines.
"""
import re
import sys

def escape(text):
    """A # before a name is Doxygen's link to it; in these comments it is only text."""
    return re.sub(r"#(?=[A-Za-z_])", r"\\#", text)


def texts(comment):
    """The texts of a block of // lines, escaped; lines indented within the block after a blank
    one (a diagram, a table of fields) are shown verbatim, as they are laid out."""
    out = [line.split("//", 1)[1] for line in comment]
    n = 0
    while n < len(out):
        if out[n].startswith("   ") and n > 0 and not out[n - 1].strip():
            end = n
            while end < len(out) and out[end].startswith("   "):
                end += 1
            out[n - 1] = " \\verbatim"
            if end < len(out) and not out[end].strip():
                out[end] = " \\endverbatim"
            else:
                out[end - 1] += " \\endverbatim"
            n = end
        else:
            out[n] = escape(out[n])
        n += 1
    return out


lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
out = []
i = 0
# The file's own comment: the first block of // lines, before any declaration.
while i < len(lines) and (lines[i].startswith("#pragma") or not lines[i].strip()):
    out.append(lines[i])
    i += 1
start = i
while i < len(lines) and lines[i].startswith("//"):
    i += 1
if i > start:
    block = ["  " + text for text in texts(lines[start:i])]
    block[0] = "/**" + block[0][2:]
    block[-1] += r" \file */"
    out += block

COMMENT = re.compile(r"(\s*)//(.*)")
LABEL = re.compile(r"\s*(public|protected|private)\s*:|\s*#")


def convert(line):
    if re.match(r"\s*}", line):
        return line  # a namespace's or block's closing note
    if m := COMMENT.match(line):
        return m[1] + "///" + escape(m[2])
    if m := re.match(r"(\s*\S.*?)  // (.*)", line):
        return m[1] + "  ///< " + escape(m[2])
    return line


def run_after(j):
    """The lines of the declarations that follow a comment ending before line j, and how many
    declarations they are; None when they open a class, an enumeration or a body over lines."""
    end, depth, count = j, 0, 0
    while end < len(lines) and lines[end].strip() and not COMMENT.match(lines[end]) \
            and not LABEL.match(lines[end]) and not (depth == 0 and re.match(r"\s*}", lines[end])):
        code = lines[end].split("  //")[0]
        depth += code.count("{") + code.count("(") - code.count("}") - code.count(")")
        if depth == 0 and re.search(r"[;}]\s*$", code):
            count += 1
        end += 1
    if depth != 0 or re.match(r"\s*(class|struct|enum|union)\b", lines[j] if j < len(lines) else ""):
        return end, 0
    return end, count


rest = lines[i:]
lines = rest
body = []
closes = []
j = 0
while j < len(lines):
    if COMMENT.match(lines[j]) and not re.match(r"\s*}", lines[j]):
        k = j
        while k < len(lines) and COMMENT.match(lines[k]):
            k += 1
        end, count = run_after(k)
        block = [convert(line) for line in lines[j:end]]
        # A block of its own lines is one Javadoc-style comment, so that its first sentence is the
        # brief description and the rest the details.
        for n, text in enumerate(texts(lines[j:k])):
            indent = COMMENT.match(lines[j + n])[1]
            block[n] = indent + ("/**" if n == 0 else "   ") + text
        block[k - 1 - j] += " */"
        if count >= 2:
            # The group closes on the line after the run, so that a note after the run's last
            # member stays that member's.
            block[0] = "/**@{*/" + block[0]
            closes.append(end)
        body += block
        j = end if end > k else k
    else:
        body.append(convert(lines[j]))
        j += 1
for end in closes:
    if end < len(body):
        body[end] = "/**@}*/" + body[end]
    else:
        body.append("/**@}*/")
sys.stdout.write("\n".join(out + body))
