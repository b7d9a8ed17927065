#!/usr/bin/env python3
"""A small TDS 7.4 server for the SQL Server driver's tests.

Speaks PRELOGIN (with TLS on the ports that offer it), LOGIN7 (user and
password checked), SQL batches, RPC calls (sp_executesql with typed
parameters) and the bulk load message, answering from tables held in memory.
See tdspeer.md.

    tdspeer.py [--cert PEM --key PEM] [--tls-port PORT] [--login-tls-port PORT]
               PORT RECORD_DIR [USER PASSWORD]
"""

import argparse
import datetime
import decimal
import json
import os
import re
import socket
import socketserver
import ssl
import struct
import sys
import threading
import uuid

D = decimal.Decimal
# Threads start from the default context: 38 digits of DECIMAL need more than 28.
decimal.DefaultContext.prec = 60
decimal.getcontext().prec = 60

PKT_SQL, PKT_RPC, PKT_REPLY, PKT_ATTENTION, PKT_BULK, PKT_LOGIN7, PKT_PRELOGIN = 1, 3, 4, 6, 7, 0x10, 0x12
# PRELOGIN encryption bytes.
ENCRYPT_OFF, ENCRYPT_ON, ENCRYPT_NOT_SUP, ENCRYPT_REQ = 0, 1, 2, 3
COLLATION = bytes([0x09, 0x04, 0xD0, 0x00, 0x34])  # Latin1_General_CI_AS
EPOCH_1 = datetime.date(1, 1, 1)
EPOCH_1900 = datetime.date(1900, 1, 1)


class SqlError(Exception):
    def __init__(self, number, text, severity=16):
        super().__init__(text)
        self.number = number
        self.text = text
        self.severity = severity


# ---------------------------------------------------------------- values

class Moment:
    """A date, time, date-time or date-time with offset: the clock reading
    in 100 ns ticks since 0001-01-01 and the offset in minutes (or None)."""

    def __init__(self, ticks, offset=None, kind="DATETIME2"):
        self.ticks, self.offset, self.kind = ticks, offset, kind

    def parts(self):
        days, rest = divmod(self.ticks, 864_000_000_000)
        return EPOCH_1 + datetime.timedelta(days=days), rest

    def text(self, scale=7):
        date, rest = self.parts()
        seconds, fraction = divmod(rest, 10_000_000)
        clock = "%02d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)
        if scale > 0:
            clock += "." + ("%07d" % fraction)[:scale]
        if self.kind == "DATE":
            return date.isoformat()
        if self.kind == "TIME":
            return clock
        out = "%s %s" % (date.isoformat(), clock)
        if self.offset is not None:
            sign = "-" if self.offset < 0 else "+"
            out += " %s%02d:%02d" % (sign, abs(self.offset) // 60, abs(self.offset) % 60)
        return out

    def __eq__(self, other):
        return isinstance(other, Moment) and (self.ticks, self.offset) == (other.ticks, other.offset)


MOMENT_RE = re.compile(
    r"^\s*(?:(\d{4})-(\d{2})-(\d{2}))?[ T]?(?:(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?)?"
    r"\s*(?:(Z)|([+-])(\d{2}):?(\d{2}))?\s*$")


def parse_moment(text, kind):
    m = MOMENT_RE.match(text)
    if not m or (m.group(1) is None and m.group(4) is None):
        raise SqlError(241, "Conversion failed when converting date and/or time from character string.")
    date = datetime.date(int(m.group(1)), int(m.group(2)), int(m.group(3))) if m.group(1) else EPOCH_1900
    ticks = (date - EPOCH_1).days * 864_000_000_000
    if m.group(4):
        ticks += (int(m.group(4)) * 3600 + int(m.group(5)) * 60 + int(m.group(6) or 0)) * 10_000_000
        ticks += int(((m.group(7) or "") + "0000000")[:7])
    offset = None
    if m.group(8):
        offset = 0
    elif m.group(9):
        offset = (int(m.group(10)) * 60 + int(m.group(11))) * (-1 if m.group(9) == "-" else 1)
    return Moment(ticks, offset, kind)


class Type:
    """A column type: its name and arguments as CREATE TABLE wrote them."""

    def __init__(self, name, args=()):
        self.name = name.upper()
        self.args = list(args)
        if self.name == "NUMERIC":
            self.name = "DECIMAL"
        if self.name == "DECIMAL" and not self.args:
            self.args = [18, 0]
        if self.name == "DECIMAL" and len(self.args) == 1:
            self.args.append(0)
        if self.name in ("DATETIME2", "DATETIMEOFFSET", "TIME") and not self.args:
            self.args = [7]

    @property
    def scale(self):
        if self.name == "DECIMAL":
            return self.args[1]
        if self.name in ("MONEY", "SMALLMONEY"):
            return 4
        return self.args[0] if self.args else 0

    def declaration(self):
        if not self.args:
            return self.name.lower()
        return "%s(%s)" % (self.name.lower(), ",".join(str(a) for a in self.args))


def coerce(value, t):
    """The value as a column of type t holds it."""
    if value is None:
        return None
    n = t.name
    try:
        if n in ("INT", "BIGINT", "SMALLINT", "TINYINT"):
            if isinstance(value, str):
                value = D(value.strip())
            out = int(value)
            limits = {"TINYINT": (0, 255), "SMALLINT": (-2**15, 2**15 - 1),
                      "INT": (-2**31, 2**31 - 1), "BIGINT": (-2**63, 2**63 - 1)}[n]
            if not limits[0] <= out <= limits[1]:
                raise SqlError(8115, "Arithmetic overflow error converting expression to data type %s." % n.lower())
            return out
        if n == "BIT":
            if isinstance(value, str):
                return {"TRUE": True, "FALSE": False}.get(value.upper(), None) if not value.strip().lstrip("-").isdigit() else int(value) != 0
            return bool(value)
        if n in ("FLOAT", "REAL"):
            return float(value)
        if n in ("DECIMAL", "MONEY", "SMALLMONEY"):
            if isinstance(value, bytes):
                raise SqlError(257, "Implicit conversion from data type varbinary to %s is not allowed." % n.lower())
            number = D(str(value).strip()) if not isinstance(value, D) else value
            quantum = D(1).scaleb(-t.scale)
            out = number.quantize(quantum, rounding=decimal.ROUND_HALF_UP)
            digits = t.args[0] if n == "DECIMAL" else (19 if n == "MONEY" else 10)
            if len(out.as_tuple().digits) > digits and out != 0:
                raise SqlError(8115, "Arithmetic overflow error converting %s to data type numeric." % type(value).__name__)
            return out
        if n in ("NVARCHAR", "VARCHAR", "NCHAR", "CHAR", "NTEXT", "TEXT"):
            if isinstance(value, bytes):
                value = value.decode("utf-16-le" if n.startswith("N") else "cp1252")
            if isinstance(value, Moment):
                return value.text(t.scale or 7)
            if isinstance(value, bool):
                return "1" if value else "0"
            out = str(value)
            if t.args and t.args[0] != "MAX" and len(out) > t.args[0]:
                raise SqlError(2628, "String or binary data would be truncated in table, column. Truncated value: '%s'." % out[:t.args[0]])
            return out
        if n in ("VARBINARY", "BINARY"):
            if isinstance(value, str):
                raise SqlError(257, "Implicit conversion from data type nvarchar to varbinary is not allowed. Use the CONVERT function to run this query.")
            return bytes(value)
        if n == "UNIQUEIDENTIFIER":
            return value if isinstance(value, uuid.UUID) else uuid.UUID(str(value).strip())
        if n in ("DATE", "TIME", "DATETIME", "SMALLDATETIME", "DATETIME2", "DATETIMEOFFSET"):
            m = value if isinstance(value, Moment) else parse_moment(str(value), n)
            ticks, offset = m.ticks, m.offset
            if n == "DATETIMEOFFSET":
                offset = offset or 0
            else:
                offset = None
            if n == "DATE":
                ticks -= ticks % 864_000_000_000
            if n == "TIME":
                ticks %= 864_000_000_000
            step = 10 ** (7 - t.scale) if n in ("DATETIME2", "DATETIMEOFFSET", "TIME") else 1
            ticks -= ticks % step
            return Moment(ticks, offset, n)
    except (decimal.InvalidOperation, ValueError, TypeError):
        raise SqlError(8114, "Error converting data type to %s." % n.lower())
    raise SqlError(2715, "Column type %s is not supported by this peer." % n)


def value_text(value, t):
    """The text a recorded value is written as."""
    if value is None:
        return None
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, Moment):
        precise = value.kind in ("DATETIME2", "DATETIMEOFFSET", "TIME")
        return value.text((t.scale if t else 7) if precise else 3)
    if isinstance(value, uuid.UUID):
        return str(value).upper()
    if isinstance(value, bytes):
        return value.hex().upper()
    if isinstance(value, float):
        return repr(value)
    return str(value)


# ---------------------------------------------------------------- wire types

def us_varchar(text):
    data = text.encode("utf-16-le")
    return struct.pack("<H", len(data) // 2) + data


def b_varchar(text):
    data = text.encode("utf-16-le")
    return struct.pack("<B", len(data) // 2) + data


def decimal_bytes(precision):
    return 5 if precision <= 9 else 9 if precision <= 19 else 13 if precision <= 28 else 17


def time_bytes(scale):
    return 3 if scale <= 2 else 4 if scale <= 4 else 5


def type_info(t):
    """TYPE_INFO of a column of type t."""
    n = t.name
    if n in ("INT", "BIGINT", "SMALLINT", "TINYINT"):
        return bytes([0x26, {"TINYINT": 1, "SMALLINT": 2, "INT": 4, "BIGINT": 8}[n]])
    if n == "BIT":
        return bytes([0x68, 1])
    if n in ("FLOAT", "REAL"):
        return bytes([0x6D, 8 if n == "FLOAT" else 4])
    if n == "MONEY":
        return bytes([0x6E, 8])
    if n == "SMALLMONEY":
        return bytes([0x6E, 4])
    if n == "DECIMAL":
        return bytes([0x6A, decimal_bytes(t.args[0]), t.args[0], t.args[1]])
    if n == "UNIQUEIDENTIFIER":
        return bytes([0x24, 16])
    if n in ("NVARCHAR", "VARCHAR", "VARBINARY") and t.args and t.args[0] == "MAX":  # in chunks (PLP)
        code = {"NVARCHAR": 0xE7, "VARCHAR": 0xA7, "VARBINARY": 0xA5}[n]
        return bytes([code]) + b"\xff\xff" + (COLLATION if n != "VARBINARY" else b"")
    if n in ("NVARCHAR", "NCHAR"):
        size = 8000 if not t.args else 2 * t.args[0]
        return bytes([0xE7 if n == "NVARCHAR" else 0xEF]) + struct.pack("<H", size) + COLLATION
    if n in ("VARCHAR", "CHAR"):
        size = 8000 if not t.args else t.args[0]
        return bytes([0xA7 if n == "VARCHAR" else 0xAF]) + struct.pack("<H", size) + COLLATION
    if n in ("VARBINARY", "BINARY"):
        size = 8000 if not t.args else t.args[0]
        return bytes([0xA5 if n == "VARBINARY" else 0xAD]) + struct.pack("<H", size)
    if n == "DATE":
        return bytes([0x28])
    if n in ("TIME", "DATETIME2", "DATETIMEOFFSET"):
        return bytes([{"TIME": 0x29, "DATETIME2": 0x2A, "DATETIMEOFFSET": 0x2B}[n], t.scale])
    if n in ("DATETIME", "SMALLDATETIME"):
        return bytes([0x6F, 8 if n == "DATETIME" else 4])
    raise SqlError(2715, "Column type %s is not supported by this peer." % n)


def encode_value(value, t):
    """A value as a ROW token carries it for a column of type t."""
    n = t.name
    fixed = type_info(t)
    if n in ("NVARCHAR", "NCHAR", "VARCHAR", "CHAR", "VARBINARY", "BINARY"):
        if value is None:
            return b"\xff" * (8 if t.args and t.args[0] == "MAX" else 2)
        data = (value.encode("utf-16-le") if n.startswith("N") else
                value.encode("cp1252", "replace") if isinstance(value, str) else value)
        if t.args and t.args[0] == "MAX":
            return struct.pack("<Q", len(data)) + (struct.pack("<I", len(data)) + data if data else b"") + b"\0\0\0\0"
        return struct.pack("<H", len(data)) + data
    if value is None:
        return b"\x00"
    if n in ("INT", "BIGINT", "SMALLINT", "TINYINT"):
        size = fixed[1]
        return bytes([size]) + value.to_bytes(size, "little", signed=n != "TINYINT")
    if n == "BIT":
        return b"\x01" + bytes([1 if value else 0])
    if n == "FLOAT":
        return b"\x08" + struct.pack("<d", value)
    if n == "REAL":
        return b"\x04" + struct.pack("<f", value)
    if n in ("MONEY", "SMALLMONEY"):
        units = int(value.scaleb(4))
        if n == "SMALLMONEY":
            return b"\x04" + struct.pack("<i", units)
        return b"\x08" + struct.pack("<iI", units >> 32, units & 0xFFFFFFFF)
    if n == "DECIMAL":
        size = decimal_bytes(t.args[0])
        units = int(value.scaleb(t.args[1]))
        return bytes([size, 0 if units < 0 else 1]) + abs(units).to_bytes(size - 1, "little")
    if n == "UNIQUEIDENTIFIER":
        return b"\x10" + value.bytes_le
    if n in ("DATE", "TIME", "DATETIME2", "DATETIMEOFFSET"):
        ticks = value.ticks
        if n == "DATETIMEOFFSET":
            ticks -= value.offset * 600_000_000  # the wire holds UTC
        days, rest = divmod(ticks, 864_000_000_000)
        out = b""
        if n != "DATE":
            out += (rest // 10 ** (7 - t.scale)).to_bytes(time_bytes(t.scale), "little")
        if n != "TIME":
            out += days.to_bytes(3, "little")
        if n == "DATETIMEOFFSET":
            out += struct.pack("<h", value.offset)
        return bytes([len(out)]) + out
    if n in ("DATETIME", "SMALLDATETIME"):
        days, rest = divmod(value.ticks - (EPOCH_1900 - EPOCH_1).days * 864_000_000_000, 864_000_000_000)
        if n == "SMALLDATETIME":
            return b"\x04" + struct.pack("<HH", days, rest // 600_000_000)
        return b"\x08" + struct.pack("<iI", days, round(rest * 300 / 10_000_000))
    raise SqlError(2715, "Column type %s is not supported by this peer." % n)


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise SqlError(4804, "The bulk load or RPC message is shorter than its contents.")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def b_varchar(self):
        return self.take(2 * self.u8()).decode("utf-16-le")

    def us_varchar(self):
        return self.take(2 * self.u16()).decode("utf-16-le")

    def done(self):
        return self.pos >= len(self.data)


def read_plp(r):
    total = struct.unpack("<Q", r.take(8))[0]
    if total == 0xFFFFFFFFFFFFFFFF:
        return None
    out = b""
    while True:
        chunk = r.u32()
        if chunk == 0:
            return out
        out += r.take(chunk)


def read_type_info(r):
    """A Type and the wire facts needed to read its values."""
    code = r.u8()
    if code in (0x26, 0x68, 0x6D, 0x6E, 0x6F):
        size = r.u8()
        name = {0x26: {1: "TINYINT", 2: "SMALLINT", 4: "INT", 8: "BIGINT"}, 0x68: {1: "BIT"},
                0x6D: {4: "REAL", 8: "FLOAT"}, 0x6E: {4: "SMALLMONEY", 8: "MONEY"},
                0x6F: {4: "SMALLDATETIME", 8: "DATETIME"}}[code][size]
        return Type(name), code, size
    if code in (0x30, 0x34, 0x38, 0x7F, 0x32, 0x3E, 0x3B, 0x3C, 0x7A, 0x3D, 0x3A):
        name, size = {0x30: ("TINYINT", 1), 0x34: ("SMALLINT", 2), 0x38: ("INT", 4), 0x7F: ("BIGINT", 8),
                      0x32: ("BIT", 1), 0x3E: ("FLOAT", 8), 0x3B: ("REAL", 4), 0x3C: ("MONEY", 8),
                      0x7A: ("SMALLMONEY", 4), 0x3D: ("DATETIME", 8), 0x3A: ("SMALLDATETIME", 4)}[code]
        return Type(name), code, size
    if code in (0x6A, 0x6C):
        size, precision, scale = r.u8(), r.u8(), r.u8()
        return Type("DECIMAL", [precision, scale]), code, size
    if code == 0x24:
        return Type("UNIQUEIDENTIFIER"), code, r.u8()
    if code in (0xE7, 0xEF, 0xA7, 0xAF):
        size = r.u16()
        r.take(5)
        name = {0xE7: "NVARCHAR", 0xEF: "NCHAR", 0xA7: "VARCHAR", 0xAF: "CHAR"}[code]
        chars = "MAX" if size == 0xFFFF else size // 2 if code in (0xE7, 0xEF) else size
        return Type(name, [chars]), code, size
    if code in (0xA5, 0xAD):
        size = r.u16()
        return Type("VARBINARY" if code == 0xA5 else "BINARY", ["MAX" if size == 0xFFFF else size]), code, size
    if code in (0x63, 0x23, 0x22):
        size = r.u32()
        if code != 0x22:
            r.take(5)
        return Type({0x63: "NTEXT", 0x23: "TEXT", 0x22: "VARBINARY"}[code], ["MAX"]), code, size
    if code == 0x28:
        return Type("DATE"), code, 3
    if code in (0x29, 0x2A, 0x2B):
        return Type({0x29: "TIME", 0x2A: "DATETIME2", 0x2B: "DATETIMEOFFSET"}[code], [r.u8()]), code, 0
    raise SqlError(2715, "TDS type 0x%02X is not supported by this peer." % code)


def read_value(r, info, in_rpc=False):
    t, code, size = info
    n = t.name
    if code in (0xE7, 0xEF, 0xA7, 0xAF, 0xA5, 0xAD):
        if size == 0xFFFF:
            data = read_plp(r)
        else:
            length = r.u16()
            data = None if length == 0xFFFF else r.take(length)
        if data is None:
            return None
        if code in (0xE7, 0xEF):
            return data.decode("utf-16-le")
        if code in (0xA7, 0xAF):
            return data.decode("cp1252")
        return data
    if code in (0x63, 0x23, 0x22):
        if not in_rpc:
            pointer = r.u8()
            if pointer == 0:
                return None
            r.take(pointer + 8)
        length = r.u32()
        if in_rpc and length == 0xFFFFFFFF:
            return None
        data = r.take(length)
        return data.decode("utf-16-le") if code == 0x63 else data.decode("cp1252") if code == 0x23 else data
    if code in (0x30, 0x34, 0x38, 0x7F, 0x32, 0x3E, 0x3B, 0x3C, 0x7A, 0x3D, 0x3A):
        length = size
    else:
        length = r.u8()
    if length == 0:
        return None
    data = r.take(length)
    if n in ("INT", "BIGINT", "SMALLINT", "TINYINT"):
        return int.from_bytes(data, "little", signed=n != "TINYINT")
    if n == "BIT":
        return data[0] != 0
    if n in ("FLOAT", "REAL"):
        return struct.unpack("<d" if length == 8 else "<f", data)[0]
    if n in ("MONEY", "SMALLMONEY"):
        if length == 4:
            units = struct.unpack("<i", data)[0]
        else:
            high, low = struct.unpack("<iI", data)
            units = (high << 32) | low
        return D(units).scaleb(-4)
    if n == "DECIMAL":
        units = int.from_bytes(data[1:], "little")
        return D(units if data[0] else -units).scaleb(-t.args[1]).quantize(D(1).scaleb(-t.args[1]))
    if n == "UNIQUEIDENTIFIER":
        return uuid.UUID(bytes_le=data)
    if n in ("DATE", "TIME", "DATETIME2", "DATETIMEOFFSET"):
        ticks, pos = 0, 0
        if n != "DATE":
            width = time_bytes(t.scale)
            ticks = int.from_bytes(data[:width], "little") * 10 ** (7 - t.scale)
            pos = width
        if n != "TIME":
            ticks += int.from_bytes(data[pos:pos + 3], "little") * 864_000_000_000
            pos += 3
        offset = None
        if n == "DATETIMEOFFSET":
            offset = struct.unpack("<h", data[pos:pos + 2])[0]
            ticks += offset * 600_000_000
        return Moment(ticks, offset, n)
    if n in ("DATETIME", "SMALLDATETIME"):
        base = (EPOCH_1900 - EPOCH_1).days * 864_000_000_000
        if length == 4:
            days, minutes = struct.unpack("<HH", data)
            return Moment(base + days * 864_000_000_000 + minutes * 600_000_000, None, n)
        days, ticks300 = struct.unpack("<iI", data)
        return Moment(base + days * 864_000_000_000 + round(ticks300 * 10_000_000 / 300), None, n)
    raise SqlError(2715, "Column type %s is not supported by this peer." % n)


# ---------------------------------------------------------------- tokens out

def token_done(status=0, count=None, token=0xFD, cmd=0xC1):
    if count is not None:
        status |= 0x10
    return struct.pack("<BHHQ", token, status, cmd, count or 0)


def token_error(number, text, severity=16, token=0xAA):
    body = struct.pack("<iBB", number, 1, severity) + us_varchar(text) + b_varchar("tdspeer") + b_varchar("") + struct.pack("<i", 1)
    return struct.pack("<BH", token, len(body)) + body


def token_envchange(kind, new, old=""):
    body = bytes([kind]) + b_varchar(new) + b_varchar(old)
    return struct.pack("<BH", 0xE3, len(body)) + body


def token_transaction(kind, new, old=b""):
    """ENVCHANGE of a transaction begun (8), committed (9) or rolled back (10)."""
    body = bytes([kind, len(new)]) + new + bytes([len(old)]) + old
    return struct.pack("<BH", 0xE3, len(body)) + body


def token_colmetadata(columns):
    out = struct.pack("<BH", 0x81, len(columns))
    for name, t in columns:
        out += struct.pack("<IH", 0, 0x0009) + type_info(t) + b_varchar(name)
    return out


def token_row(columns, row):
    return b"\xD1" + b"".join(encode_value(v, t) for (_, t), v in zip(columns, row))


# ---------------------------------------------------------------- SQL text

TOKEN_RE = re.compile(r"""
    (?P<space>\s+|--[^\n]*|/\*.*?\*/)
  | (?P<bracket>\[(?:[^\]]|\]\])*\])
  | (?P<string>N?'(?:[^']|'')*')
  | (?P<hex>0x[0-9A-Fa-f]*)
  | (?P<number>-?\d+(?:\.\d*)?(?:[eE][-+]?\d+)?)
  | (?P<param>@\w+)
  | (?P<word>[A-Za-z_#][\w$#]*)
  | (?P<punct>[(),;*.=+-])
""", re.X | re.S)

STATEMENT_WORDS = {"SELECT", "INSERT", "CREATE", "DROP", "DELETE", "BEGIN", "COMMIT", "ROLLBACK",
                   "SET", "USE", "EXEC", "EXECUTE", "IF", "TRUNCATE", "SAVE"}


class Tok:
    def __init__(self, kind, text):
        self.kind, self.text = kind, text

    @property
    def word(self):
        return self.text.upper() if self.kind == "word" else None


def tokenize(sql):
    pos, out = 0, []
    while pos < len(sql):
        m = TOKEN_RE.match(sql, pos)
        if not m:
            raise SqlError(102, "Incorrect syntax near '%s'." % sql[pos:pos + 10])
        pos = m.end()
        if m.lastgroup != "space":
            out.append(Tok(m.lastgroup, m.group()))
    return out


def ident(tok):
    if tok.kind == "bracket":
        return tok.text[1:-1].replace("]]", "]")
    if tok.kind == "word":
        return tok.text
    raise SqlError(102, "Incorrect syntax near '%s'." % tok.text)


class Parser:
    def __init__(self, tokens):
        self.t, self.i = tokens, 0

    def peek(self, ahead=0):
        return self.t[self.i + ahead] if self.i + ahead < len(self.t) else Tok("end", "")

    def next(self):
        tok = self.peek()
        self.i += 1
        return tok

    def at_word(self, *words):
        return self.peek().word in words

    def accept(self, text):
        if self.peek().text.upper() == text:
            self.i += 1
            return True
        return False

    def expect(self, text):
        if not self.accept(text):
            raise SqlError(102, "Incorrect syntax near '%s'." % self.peek().text)

    def name(self):
        """A possibly dotted name; the last part names the table."""
        part = ident(self.next())
        while self.peek().text == "." and self.peek(1).kind in ("word", "bracket"):
            self.i += 1
            part = ident(self.next())
        return part

    def type(self):
        name = ident(self.next())
        args = []
        if self.accept("("):
            while True:
                tok = self.next()
                args.append("MAX" if tok.word == "MAX" else int(tok.text))
                if not self.accept(","):
                    break
            self.expect(")")
        return Type(name, args)

    def skip_statement(self):
        while self.peek().kind != "end" and self.peek().text != ";":
            if self.peek().word in STATEMENT_WORDS:
                return
            self.i += 1


def literal(tok, params):
    if tok.kind == "param":
        key = tok.text.lower()
        if key not in params:
            raise SqlError(137, "Must declare the scalar variable \"%s\"." % tok.text)
        return params[key]
    if tok.kind == "string":
        return tok.text[tok.text.index("'") + 1:-1].replace("''", "'")
    if tok.kind == "number":
        return int(tok.text) if re.fullmatch(r"-?\d+", tok.text) else D(tok.text)
    if tok.kind == "hex":
        return bytes.fromhex(tok.text[2:])
    if tok.word == "NULL":
        return None
    raise SqlError(102, "Incorrect syntax near '%s'." % tok.text)


# ---------------------------------------------------------------- the store

class Table:
    def __init__(self, name, columns):
        self.name, self.columns, self.rows = name, columns, []


class Store:
    def __init__(self, record_dir):
        self.lock = threading.RLock()
        self.tables = {}
        self.record_dir = record_dir
        self.fail_pattern = None
        self.loads = 0
        self.transactions = 0

    def table(self, name):
        table = self.tables.get(name.lower())
        if table is None:
            raise SqlError(208, "Invalid object name '%s'." % name)
        return table

    def record(self, name, line):
        with open(os.path.join(self.record_dir, name), "a", encoding="utf-8") as out:
            out.write(line + "\n")

    def check_fail(self, text):
        if self.fail_pattern and self.fail_pattern in text:
            self.fail_pattern = None
            raise SqlError(50000, "tdspeer was told to fail this statement")


class Session:
    """One client connection: its transaction and pending bulk load."""

    def __init__(self, store):
        self.store = store
        self.snapshot = None  # the tables' rows when the transaction began
        self.bulk = None  # (table, hints) announced by INSERT BULK
        self.fmtonly = False
        self.descriptor = b""  # of the open transaction, as ENVCHANGE gave it

    def begin(self):
        """Opens a transaction; the ENVCHANGE that announces it, if new."""
        if self.snapshot is not None:
            return []
        self.snapshot = {k: list(t.rows) for k, t in self.store.tables.items()}
        self.store.transactions += 1
        self.descriptor = struct.pack("<Q", self.store.transactions)
        return [token_transaction(8, self.descriptor)]

    def end(self, kind):
        old, self.descriptor = self.descriptor, b""
        return [token_transaction(kind, b"", old)] if old else []

    def rollback(self):
        """Restores the snapshot; the ENVCHANGE that says so, if any."""
        if self.snapshot is not None:
            for key, rows in self.snapshot.items():
                if key in self.store.tables:
                    self.store.tables[key].rows = rows
            self.snapshot = None
        return self.end(10)

    def check_descriptor(self, data):
        """A batch inside a transaction must name it in ALL_HEADERS."""
        r = Reader(data)
        total = r.u32()
        got = b"\0" * 8
        while r.pos < total:
            length, kind = r.u32(), r.u16()
            value = r.take(length - 6)
            if kind == 2:
                got = value[:8]
        if self.descriptor and got != self.descriptor:
            raise SqlError(3989, "New request is not allowed to start because it should come with valid transaction descriptor.")

    # Each statement answers with a list of token byte strings.
    def run_batch(self, sql, params=None, final_token=0xFD):
        params = params or {}
        self.store.record("statements.log", json.dumps({"sql": sql, "params": {
            k: value_text(v, None) for k, v in params.items()}}))
        out = []
        with self.store.lock:
            p = Parser(tokenize(sql))
            while p.peek().kind != "end":
                if p.accept(";"):
                    continue
                start = p.i
                try:
                    out += self.statement(p, params)
                except SqlError as e:
                    out.append(token_error(e.number, e.text, e.severity))
                    # A failing statement in a transaction dooms it, as XACT_ABORT would.
                    out += self.rollback()
                    out.append(token_done(0x02, token=0xFF if final_token == 0xFE else 0xFD))
                    break
                if p.i == start:
                    p.i += 1
        if out and out[-1][0] == 0xFD and final_token == 0xFD:
            # Only the last DONE of a batch says no more results follow; in a
            # procedure call the DONEPROC does.
            out[-1] = bytes([0xFD, out[-1][1] & 0xFE]) + out[-1][2:]
        return out

    def statement(self, p, params):
        head = p.peek()
        text = " ".join(tok.text for tok in p.t[p.i:])
        word = head.word
        if word not in ("SET", "EXEC", "EXECUTE"):
            self.store.check_fail(text)
        if word == "SELECT":
            return self.select(p, params)
        if word == "INSERT":
            p.next()
            if p.at_word("BULK"):
                return self.insert_bulk(p)
            return self.insert(p, params)
        if word == "CREATE":
            return self.create(p)
        if word == "DROP":
            p.next()
            p.expect("TABLE")
            exists = p.accept("IF") and p.accept("EXISTS")
            name = p.name()
            if name.lower() not in self.store.tables and not exists:
                raise SqlError(3701, "Cannot drop the table '%s', because it does not exist or you do not have permission." % name)
            self.store.tables.pop(name.lower(), None)
            return [token_done(0x01)]
        if word in ("DELETE", "TRUNCATE"):
            p.next()
            p.accept("FROM") or p.accept("TABLE")
            table = self.store.table(p.name())
            count = len(table.rows)
            table.rows = []
            return [token_done(0x01, count)]
        if word == "BEGIN":
            p.next()
            p.accept("TRAN") or p.accept("TRANSACTION")
            return self.begin() + [token_done(0x01)]
        if word in ("COMMIT", "ROLLBACK"):
            p.next()
            p.accept("TRAN") or p.accept("TRANSACTION") or p.accept("WORK")
            if word == "COMMIT":
                if self.snapshot is None:
                    raise SqlError(3902, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.")
                self.snapshot = None
                return self.end(9) + [token_done(0x01)]
            return self.rollback() + [token_done(0x01)]
        if word == "SET":
            p.next()
            if p.peek().kind == "param":
                key = p.next().text.lower()
                p.expect("=")
                params[key] = literal(p.next(), params)
                return [token_done(0x01)]
            option = p.next().word
            value = p.next().word
            if option == "FMTONLY":
                self.fmtonly = value == "ON"
            if p.peek().word not in STATEMENT_WORDS:
                p.skip_statement()
            return [token_done(0x01)]
        if word in ("EXEC", "EXECUTE"):
            p.next()
            proc = p.name().lower()
            if proc == "korvel_fail":
                self.store.fail_pattern = literal(p.next(), params)
            while p.peek().kind != "end" and p.peek().text != ";" and p.peek().word not in STATEMENT_WORDS:
                p.next()
            return [token_done(0x01)]
        if word in ("USE", "IF", "SAVE"):
            p.next()
            p.skip_statement()
            return [token_done(0x01)]
        raise SqlError(102, "Incorrect syntax near '%s'." % head.text)

    def create(self, p):
        p.next()
        p.expect("TABLE")
        name = p.name()
        if name.lower() in self.store.tables:
            raise SqlError(2714, "There is already an object named '%s' in the database." % name)
        p.expect("(")
        columns = []
        while True:
            col = ident(p.next())
            t = type_info_check(p.type())
            while p.peek().text not in (",", ")") and p.peek().kind != "end":
                p.next()  # NULL, NOT NULL, PRIMARY KEY: accepted, not enforced
            columns.append((col, t))
            if not p.accept(","):
                break
        p.expect(")")
        self.store.tables[name.lower()] = Table(name, columns)
        return [token_done(0x01)]

    def select(self, p, params):
        p.next()
        top = None
        if p.accept("TOP"):
            top = int(p.next().text)
        items = []
        while True:
            if p.accept("*"):
                items.append("*")
            else:
                tok = p.next()
                items.append(tok)
                if p.accept("AS"):
                    p.next()
            if not p.accept(","):
                break
        if not p.accept("FROM"):
            if p.peek().word is not None and p.peek().word not in STATEMENT_WORDS:
                raise SqlError(102, "Incorrect syntax near '%s'." % p.peek().text)
            values = [literal(tok, params) for tok in items]
            columns = [("", literal_type(v)) for v in values]
            return [token_colmetadata(columns), token_row(columns, [coerce(v, t) for v, (_, t) in zip(values, columns)]),
                    token_done(0x01, 1)]
        table = self.store.table(p.name())
        if p.at_word("WHERE"):
            p.next()
            p.next(), p.next(), p.next()  # only "WHERE 1 = 0" style filters: no rows
            rows = []
        else:
            rows = table.rows
        picked = []
        for item in items:
            if item == "*":
                picked += list(range(len(table.columns)))
                continue
            wanted = ident(item).lower()
            matches = [i for i, (n, _) in enumerate(table.columns) if n.lower() == wanted]
            if not matches:
                raise SqlError(207, "Invalid column name '%s'." % ident(item))
            picked.append(matches[0])
        columns = [table.columns[i] for i in picked]
        if top is not None:
            rows = rows[:top]
        if self.fmtonly:
            rows = []
        out = [token_colmetadata(columns)]
        out += [token_row(columns, [row[i] for i in picked]) for row in rows]
        out.append(token_done(0x01, len(rows)))
        return out

    def insert(self, p, params):
        p.accept("INTO")
        table = self.store.table(p.name())
        targets = list(range(len(table.columns)))
        if p.accept("("):
            targets = []
            while True:
                wanted = ident(p.next()).lower()
                matches = [i for i, (n, _) in enumerate(table.columns) if n.lower() == wanted]
                if not matches:
                    raise SqlError(207, "Invalid column name '%s'." % wanted)
                targets.append(matches[0])
                if not p.accept(","):
                    break
            p.expect(")")
        p.expect("VALUES")
        new_rows = []
        while True:
            p.expect("(")
            values = []
            while True:
                values.append(literal(p.next(), params))
                if not p.accept(","):
                    break
            p.expect(")")
            if len(values) != len(targets):
                raise SqlError(110, "There are fewer columns in the INSERT statement than values specified in the VALUES clause.")
            row = [None] * len(table.columns)
            for i, v in zip(targets, values):
                row[i] = coerce(v, table.columns[i][1])
            new_rows.append(row)
            if not p.accept(","):
                break
        table.rows += new_rows
        return [token_done(0x01, len(new_rows))]

    def insert_bulk(self, p):
        p.next()
        table = self.store.table(p.name())
        if p.accept("("):
            depth = 1
            while depth and p.peek().kind != "end":
                tok = p.next()
                depth += {"(": 1, ")": -1}.get(tok.text, 0)
        hints = []
        if p.accept("WITH"):
            p.expect("(")
            while not p.accept(")"):
                tok = p.next()
                if tok.text != ",":
                    if hints and (tok.text == "=" or hints[-1].endswith("=")):
                        hints[-1] += tok.text
                    else:
                        hints.append(tok.text.upper())
        self.bulk = (table, hints)
        return [token_done(0x01)]

    def bulk_load(self, payload):
        """The rows of a bulk load message, stored and recorded."""
        if self.bulk is None:
            raise SqlError(4807, "A bulk load message came without INSERT BULK.")
        table, hints = self.bulk
        self.bulk = None
        r = Reader(payload)
        if r.u8() != 0x81:
            raise SqlError(4804, "The bulk load message does not start with COLMETADATA.")
        infos, names = [], []
        for _ in range(r.u16()):
            r.take(6)
            info = read_type_info(r)
            if info[1] in (0x63, 0x23, 0x22):
                r.take(2 * r.u16())  # table name of text columns
            infos.append(info)
            names.append(r.b_varchar())
        rows = []
        while not r.done():
            token = r.u8()
            if token == 0xD1:
                rows.append([read_value(r, info) for info in infos])
            elif token == 0xFD:
                break
            else:
                raise SqlError(4804, "Unexpected token 0x%02X in the bulk load message." % token)
        with self.store.lock:
            self.store.check_fail("BULK LOAD " + table.name)
            positions = {n.lower(): i for i, (n, _) in enumerate(table.columns)}
            stored = []
            for values in rows:
                row = [None] * len(table.columns)
                for name, v in zip(names, values):
                    i = positions.get(name.lower())
                    if i is None:
                        raise SqlError(4819, "Column %s is not in table %s." % (name, table.name))
                    row[i] = coerce(v, table.columns[i][1])
                stored.append(row)
            table.rows += stored
            self.store.loads += 1
            record = "bulk-%d-%s.jsonl" % (self.store.loads, table.name)
            self.store.record(record, json.dumps({"table": table.name, "hints": hints, "columns": [
                [n, info[0].declaration()] for n, info in zip(names, infos)]}))
            for values in rows:
                self.store.record(record, json.dumps([value_text(v, info[0]) for v, info in zip(values, infos)]))
        return [token_done(0, len(rows))]


def type_info_check(t):
    type_info(t)
    return t


def literal_type(value):
    if value is None or isinstance(value, str):
        return Type("NVARCHAR", [4000])
    if isinstance(value, bool):
        return Type("BIT")
    if isinstance(value, int):
        return Type("INT") if -2**31 <= value < 2**31 else Type("BIGINT")
    if isinstance(value, D):
        exponent = -value.as_tuple().exponent
        return Type("DECIMAL", [38, max(exponent, 0)])
    if isinstance(value, float):
        return Type("FLOAT")
    if isinstance(value, bytes):
        return Type("VARBINARY", [8000])
    if isinstance(value, uuid.UUID):
        return Type("UNIQUEIDENTIFIER")
    if isinstance(value, Moment):
        return Type(value.kind, [7] if value.kind in ("DATETIME2", "DATETIMEOFFSET", "TIME") else [])
    return Type("NVARCHAR", [4000])


# ---------------------------------------------------------------- RPC

def parse_declarations(text):
    """'@P1 int, @P2 decimal(38,10)' as {"@p1": Type}."""
    p = Parser(tokenize(text))
    out = {}
    while p.peek().kind == "param":
        name = p.next().text.lower()
        out[name] = p.type()
        p.accept("OUTPUT")
        if not p.accept(","):
            break
    return out


def run_rpc(session, payload):
    r = Reader(payload)
    r.take(r.u32() - 4) if len(payload) >= 4 else None
    name_len = r.u16()
    proc = r.u16() if name_len == 0xFFFF else r.take(2 * name_len).decode("utf-16-le").lower()
    r.u16()
    params = []
    while not r.done():
        pname = r.b_varchar()
        r.u8()
        info = read_type_info(r)
        params.append((pname, info, read_value(r, info, in_rpc=True)))
    if proc not in (10, "sp_executesql"):
        return [token_error(2812, "Could not find stored procedure '%s'." % proc), token_done(0x02, token=0xFE)]
    if len(params) < 1:
        return [token_error(201, "Procedure or function 'sp_executesql' expects parameter '@statement', which was not supplied."),
                token_done(0x02, token=0xFE)]
    sql = params[0][2]
    declared = parse_declarations(params[1][2]) if len(params) > 1 and params[1][2] else {}
    values = {}
    try:
        for index, (pname, info, value) in enumerate(params[2:]):
            key = pname.lower() if pname else list(declared)[index]
            t = declared.get(key)
            if t is None:
                raise SqlError(8178, "The parameterized query expects the parameter '%s', which was not supplied." % key)
            values[key] = coerce(value, t)
    except SqlError as e:
        return [token_error(e.number, e.text), token_done(0x02, token=0xFE)]
    out = []
    for tok in session.run_batch(sql, values, final_token=0xFE):
        if tok[0] == 0xFD:
            tok = bytes([0xFF]) + tok[1:]
        out.append(tok)
    failed = any(tok[0] == 0xAA for tok in out)
    out.append(struct.pack("<Bi", 0x79, 1 if failed else 0))
    out.append(token_done(0x02 if failed else 0, token=0xFE))
    return out


# ---------------------------------------------------------------- connection

class Handler(socketserver.BaseRequestHandler):
    """One connection. When PRELOGIN settles on encryption, the TLS handshake
    travels inside PRELOGIN packets and TLS then carries the LOGIN7 message
    alone (ENCRYPT_OFF, login only) or the whole session (ENCRYPT_ON)."""

    def setup(self):
        self.packet_size = 4096
        self.tls = None            # the SSLObject while TLS carries the stream
        self.encryption = "none"   # what PRELOGIN settled on: none, login or all

    def read_message(self):
        kind, data = None, b""
        while True:
            head = self.recv_exact(8)
            if head is None:
                return None, None
            kind, status, length = head[0], head[1], struct.unpack(">H", head[2:4])[0]
            body = self.recv_exact(length - 8)
            if body is None:
                return None, None
            data += body
            if status & 0x01:
                return kind, data

    def recv_exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.recv_some(n - len(out))
            if not chunk:
                return None
            out += chunk
        return out

    def recv_some(self, n):
        if self.tls is None:
            return self.request.recv(n)
        while True:
            try:
                return self.tls.read(n)
            except ssl.SSLWantReadError:
                records = self.request.recv(65536)
                if not records:
                    return b""
                self.incoming.write(records)
            except ssl.SSLZeroReturnError:
                return b""

    def send(self, tokens, kind=PKT_REPLY):
        data = b"".join(tokens)
        size = self.packet_size - 8
        chunks = [data[i:i + size] for i in range(0, len(data), size)] or [b""]
        packets = b"".join(
            struct.pack(">BBHHBB", kind, 1 if i == len(chunks) - 1 else 0, len(chunk) + 8, 0, (i + 1) % 256, 0) + chunk
            for i, chunk in enumerate(chunks))
        if self.tls is None:
            self.request.sendall(packets)
        else:
            self.tls.write(packets)
            self.request.sendall(self.outgoing.read())

    def tls_handshake(self):
        """Runs the server side of the handshake, each flight of records in
        PRELOGIN packets, and leaves TLS carrying the stream."""
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = self.server.tls_context.wrap_bio(self.incoming, self.outgoing, server_side=True)
        while True:
            try:
                tls.do_handshake()
                done = True
            except ssl.SSLWantReadError:
                done = False
            flight = self.outgoing.read()
            if flight:
                self.send([flight], PKT_PRELOGIN)
            if done:
                self.tls = tls
                return
            kind, data = self.read_message()
            if kind != PKT_PRELOGIN:
                raise ConnectionError("the client left the TLS handshake")
            self.incoming.write(data)

    def handle(self):
        store = self.server.store
        session = Session(store)
        try:
            while True:
                kind, data = self.read_message()
                if kind is None:
                    break
                try:
                    if not self.dispatch(session, kind, data):
                        break
                except (ConnectionError, OSError):
                    raise
                except Exception as error:  # a message the peer cannot read: say so, go on
                    session.bulk = None
                    self.send([token_error(50001, "tdspeer could not read the message: %s" % error),
                               token_done(0x02)])
        except (ConnectionError, OSError):
            pass
        finally:
            # A connection that ends inside a transaction keeps none of it.
            with store.lock:
                session.rollback()

    def dispatch(self, session, kind, data):
        """Answers one message; false ends the connection."""
        if kind == PKT_PRELOGIN:
            return self.prelogin(data)
        elif kind == PKT_LOGIN7:
            return self.login(data)
        elif kind == PKT_SQL:
            r = Reader(data)
            skip = r.u32()
            text = data[skip:].decode("utf-16-le")
            try:
                session.check_descriptor(data)
            except SqlError as e:
                self.send([token_error(e.number, e.text), token_done(0x02)])
                return True
            self.send(session.run_batch(text) or [token_done()])
        elif kind == PKT_RPC:
            self.send(run_rpc(session, data))
        elif kind == PKT_BULK:
            try:
                self.send(session.bulk_load(data))
            except SqlError as e:
                with session.store.lock:
                    ended = session.rollback()
                self.send([token_error(e.number, e.text)] + ended + [token_done(0x02)])
        elif kind == PKT_ATTENTION:
            self.send([token_done(0x20)])
        else:
            self.send([token_error(4002, "Packet type %d is not supported by this peer." % kind), token_done(0x02)])
        return True

    def prelogin(self, data):
        """Answers PRELOGIN and, when both sides settle on encryption, runs
        the TLS handshake; false ends the connection."""
        r = Reader(data)
        asked = {}
        while True:
            token = r.u8()
            if token == 0xFF:
                break
            offset, length = struct.unpack(">HH", r.take(4))
            asked[token] = data[offset:offset + length]
        encryption = asked.get(1, bytes([ENCRYPT_NOT_SUP]))[0]
        answer = self.encryption_answer(encryption)
        self.server.store.record("connections.log", json.dumps(
            {"prelogin_encryption": encryption, "answer": answer, "port": self.server.server_address[1]}))
        options = [(0, bytes([15, 0, 0x07, 0xD0, 0, 0])), (1, bytes([answer])), (2, b"\x00"), (3, b""), (4, b"\x00")]
        head_size = 5 * len(options) + 1
        head, body = b"", b""
        for token, value in options:
            head += struct.pack(">BHH", token, head_size + len(body), len(value))
            body += value
        self.send([head + b"\xff" + body])
        if encryption == ENCRYPT_NOT_SUP and self.server.tls_mode == "all":
            return False  # a server that requires encryption hangs up on a client without it
        if answer in (ENCRYPT_OFF, ENCRYPT_ON):
            self.encryption = "login" if answer == ENCRYPT_OFF else "all"
            self.tls_handshake()
        return True

    def encryption_answer(self, asked):
        """The PRELOGIN encryption byte of this port's mode for the client's."""
        mode = self.server.tls_mode
        if mode is None or asked == ENCRYPT_NOT_SUP:
            return ENCRYPT_NOT_SUP if mode != "all" else ENCRYPT_REQ
        if mode == "all" or asked in (ENCRYPT_ON, ENCRYPT_REQ):
            return ENCRYPT_ON
        return ENCRYPT_OFF

    def login(self, data):
        if self.encryption == "login":
            self.tls = None  # TLS carried this message only; the answer and the rest go in the clear
        r = Reader(data)
        r.take(4)
        version = r.take(4)
        self.packet_size = max(512, min(32767, r.u32()))
        r.take(24)

        def field(at):
            offset, count = struct.unpack("<HH", data[at:at + 4])
            return data[offset:offset + 2 * count]

        user = field(40).decode("utf-16-le")
        secret = bytes(((b ^ 0xA5) >> 4) | (((b ^ 0xA5) & 0x0F) << 4) for b in field(44)).decode("utf-16-le")
        database = field(68).decode("utf-16-le") or "master"
        sspi = struct.unpack("<HH", data[78:82])[1]
        self.server.store.record("connections.log", json.dumps({
            "tds_version": version[::-1].hex(), "user": user, "database": database, "sspi": sspi > 0,
            "encryption": self.encryption, "port": self.server.server_address[1]}))
        expected = self.server.credentials
        if expected and (user, secret) != expected:
            self.send([token_error(18456, "Login failed for user '%s'." % user, 14), token_done(0x02)])
            return False
        ack = struct.pack("<B", 1) + bytes([0x74, 0, 0, 4]) + b_varchar("tdspeer") + bytes([15, 0, 7, 0xD0])
        collation = bytes([7, 5]) + COLLATION + b"\x00"
        self.send([token_envchange(1, database, "master"),
                   struct.pack("<BH", 0xE3, len(collation)) + collation,
                   token_envchange(4, str(self.packet_size), "4096"),
                   struct.pack("<BH", 0xAD, len(ack)) + ack,
                   token_done()])
        return True


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True

    def __init__(self, port, store, credentials, tls_mode=None, tls_context=None):
        super().__init__(("127.0.0.1", port), Handler)
        self.store, self.credentials = store, credentials
        self.tls_mode, self.tls_context = tls_mode, tls_context


def main():
    parser = argparse.ArgumentParser(description="A TDS 7.4 test peer; see tdspeer.md.")
    parser.add_argument("port", type=int)
    parser.add_argument("record_dir")
    parser.add_argument("credentials", nargs="*", metavar="USER PASSWORD")
    parser.add_argument("--cert", help="the server certificate (PEM) of the TLS ports")
    parser.add_argument("--key", help="its private key (PEM)")
    parser.add_argument("--tls-port", type=int, help="a port that requires TLS (ENCRYPT_ON)")
    parser.add_argument("--login-tls-port", type=int,
                        help="a port that offers TLS and encrypts the login only (ENCRYPT_OFF)")
    args = parser.parse_args()
    if len(args.credentials) not in (0, 2):
        parser.error("give both USER and PASSWORD or neither")
    if (args.tls_port or args.login_tls_port) and not (args.cert and args.key):
        parser.error("the TLS ports need --cert and --key")
    os.makedirs(args.record_dir, exist_ok=True)
    store = Store(args.record_dir)
    credentials = tuple(args.credentials) or None
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        # TLS 1.2 as SQL Server speaks it inside TDS 7.x: under 1.3 the client's
        # Finished is its last handshake flight and FreeTDS leaves it unsent.
        context.maximum_version = ssl.TLSVersion.TLSv1_2
    servers = [Server(args.port, store, credentials)]
    for port, mode in ((args.tls_port, "all"), (args.login_tls_port, "login")):
        if port:
            servers.append(Server(port, store, credentials, mode, context))
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    servers[0].serve_forever()


if __name__ == "__main__":
    main()
