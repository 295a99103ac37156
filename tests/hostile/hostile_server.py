#!/usr/bin/python3
"""An SSH server that misbehaves on purpose, for the hostile-server tests.

    hostile_server.py CASE --authorized KEY.pub --host-key KEY [--outside DIR]

Listens on a free port of 127.0.0.1, prints that port on a line of its own, and serves every
connection until it is killed. It accepts the public key in --authorized and nothing else; then
every channel request (the "sftp" subsystem, an exec, a shell) is answered the way CASE says.
Requests CASE has nothing to say about get sane answers, so that a client gets as far as the
misbehaviour: SFTP answers a small folder and a 1 MiB file, `du` answers 0, other commands fail.

Runs on Debian's python3-paramiko.
"""

import argparse
import signal
import socket
import struct
import sys
import tarfile
import io
import threading

import paramiko

# SFTP message types and status codes.
FXP_INIT, FXP_VERSION = 1, 2
FXP_OPEN, FXP_CLOSE, FXP_READ, FXP_WRITE = 3, 4, 5, 6
FXP_LSTAT, FXP_FSTAT, FXP_OPENDIR, FXP_READDIR = 7, 8, 11, 12
FXP_REALPATH, FXP_STAT = 16, 17
FXP_STATUS, FXP_HANDLE, FXP_DATA, FXP_NAME, FXP_ATTRS = 101, 102, 103, 104, 105
FX_OK, FX_EOF, FX_FAILURE = 0, 1, 4

FILE_SIZE = 1 << 20
# The growing file: its attributes say FILE_SIZE, reads find this many bytes.
GROWN_SIZE = 8 << 20
SHELL_BYTES = 1 << 30
LS_BYTES = 100 << 20
EXEC_BYTES = 100 << 20
SCP_ERROR_BYTES = 100 << 20

# Byte i of every file served is i % 251: a download can be checked byte for byte.
PATTERN = bytes(i % 251 for i in range(251)) * ((GROWN_SIZE + (64 << 10)) // 251 + 2)


def content(offset, length):
    start = offset % 251
    return PATTERN[start:start + length]


def u32(value):
    return struct.pack(">I", value)


def string(data):
    if isinstance(data, str):
        data = data.encode()
    return u32(len(data)) + data


def attrs(size, mode):
    # size, permissions and times
    return u32(0x1 | 0x4 | 0x8) + struct.pack(">Q", size) + u32(mode) + u32(1700000000) * 2


def packet(kind, body):
    return u32(len(body) + 1) + bytes([kind]) + body


def freeze():
    """Stops this whole process, mid-conversation: it answers nothing any more, not even
    keepalives, until the test kills it. Never returns.

    The stop is sent to the calling thread, which stops before it runs another line. Sent to
    the process, it would go to the main thread, and until that thread got the processor (late
    on a loaded machine) the caller would go on answering what already waits in its channel:
    after a half-sent reply, the next pipelined request would get another one, and the client
    would rightly see a malformed packet rather than a silent server."""
    signal.pthread_kill(threading.get_ident(), signal.SIGSTOP)
    # Should anything let the process run on, this conversation still says nothing more.
    threading.Event().wait()


def read_exact(channel, count):
    data = b""
    while len(data) < count:
        part = channel.recv(count - len(data))
        if not part:
            return None
        data += part
    return data


def finish(channel, status=0):
    try:
        channel.send_exit_status(status)
        channel.shutdown_write()
        channel.close()
    except (EOFError, OSError, paramiko.SSHException):
        pass


class Sftp:
    def __init__(self, case, channel):
        self.case = case
        self.channel = channel
        self.names_sent = 0

    def reply(self, kind, request_id, body):
        if self.case == "sftp-foreign-id":
            request_id += 1000000
        self.channel.sendall(packet(kind, u32(request_id) + body))

    def status(self, request_id, code):
        self.reply(FXP_STATUS, request_id, u32(code) + string("") + string(""))

    def names(self, request_id, entries):
        body = u32(len(entries))
        for name, size, mode in entries:
            body += string(name) + string(name) + attrs(size, mode)
        self.reply(FXP_NAME, request_id, body)

    def run(self):
        header = read_exact(self.channel, 4)
        if header is None:
            return
        if read_exact(self.channel, struct.unpack(">I", header)[0]) is None:
            return
        self.channel.sendall(packet(FXP_VERSION, u32(3)))
        while True:
            header = read_exact(self.channel, 4)
            if header is None:
                return
            body = read_exact(self.channel, struct.unpack(">I", header)[0])
            if body is None:
                return
            self.answer(body[0], struct.unpack(">I", body[1:5])[0], body[5:])

    def answer(self, kind, request_id, rest):
        case = self.case
        if case == "sftp-huge-length":
            # A length of 4 GiB, and the first bytes of what it claims.
            self.channel.sendall(u32(0xFFFFFFFF) + bytes([FXP_NAME]) + u32(request_id) + b"x" * 1000)
            return
        if case == "sftp-stall" and kind in (FXP_READ, FXP_READDIR):
            whole = packet(FXP_NAME, u32(request_id) + u32(1) + string("a") + string("a") + attrs(1, 0o100644))
            self.channel.sendall(whole[: len(whole) // 2])
            freeze()
            return
        if kind == FXP_REALPATH:
            self.names(request_id, [("/hostile", 0, 0o40755)])
        elif kind in (FXP_STAT, FXP_LSTAT, FXP_FSTAT):
            self.reply(FXP_ATTRS, request_id, attrs(FILE_SIZE, 0o100644))
        elif kind == FXP_OPENDIR:
            self.reply(FXP_HANDLE, request_id, string("dir"))
        elif kind == FXP_OPEN:
            self.reply(FXP_HANDLE, request_id, string("file"))
        elif kind == FXP_READDIR:
            self.readdir(request_id)
        elif kind == FXP_READ:
            self.read(request_id, rest)
        else:
            self.status(request_id, FX_OK)

    def readdir(self, request_id):
        case = self.case
        if case == "sftp-huge-count":
            # Four thousand million names in a packet that holds a few bytes.
            self.reply(FXP_NAME, request_id, u32(0xFFFFFFFF) + b"\0" * 64)
        elif case == "sftp-huge-string":
            self.reply(FXP_NAME, request_id, u32(1) + u32(0xFFFFFFF0) + b"n" * 64)
        elif case == "sftp-endless-names":
            # A folder that never ends: new names in every answer, and never the end.
            batch = [("name-%d" % (self.names_sent + i), 0, 0o100644) for i in range(500)]
            self.names_sent += len(batch)
            self.names(request_id, batch)
        elif case == "sftp-empty-names":
            # Two names, then an empty NAME reply where the end belongs, then more names for
            # every READDIR after it: a client must stop at the empty reply.
            self.names_sent += 1
            if self.names_sent == 1:
                self.names(request_id, [("a", 1, 0o100644), ("b", 2, 0o100644)])
            elif self.names_sent == 2:
                self.names(request_id, [])
            else:
                self.names(request_id, [("after-end-%d" % self.names_sent, 0, 0o100644)])
        elif case == "sftp-slash-names" and self.names_sent == 0:
            # Between two sound names, names no entry of a folder can have: with "/" they lead
            # to other paths, with NUL they are cut short wherever they pass as C strings.
            self.names_sent = 1
            self.names(
                request_id,
                [
                    ("a", 1, 0o100644),
                    ("../../escape", 2, 0o100644),
                    ("sub/file", 3, 0o100644),
                    ("/etc/passwd", 4, 0o100644),
                    ("nul\0.txt", 5, 0o100644),
                    ("b", 2, 0o100644),
                ],
            )
        elif self.names_sent == 0:
            self.names_sent = 2
            self.names(request_id, [("a", 1, 0o100644), ("b", 2, 0o100644)])
        else:
            self.status(request_id, FX_EOF)

    def read(self, request_id, rest):
        handle_length = struct.unpack(">I", rest[:4])[0]
        offset, length = struct.unpack(">QI", rest[4 + handle_length: 4 + handle_length + 12])
        case = self.case
        size = GROWN_SIZE if case == "sftp-growing-file" else FILE_SIZE
        if case == "sftp-huge-string":
            self.reply(FXP_DATA, request_id, u32(0xFFFFFFFF) + b"d" * 64)
        elif offset >= size:
            self.status(request_id, FX_EOF)
        elif case == "sftp-read-more":
            self.reply(FXP_DATA, request_id, string(content(offset, length + 4096)))
        else:
            self.reply(FXP_DATA, request_id, string(content(offset, min(length, size - offset))))


def scp_download(case, channel):
    """The sending side of `scp -f`, misbehaving as the case says."""
    if read_exact(channel, 1) != b"\0":
        return finish(channel, 1)
    if case == "scp-long-header":
        channel.sendall(b"C0644 5 " + b"A" * 200000 + b"\n")
    elif case == "scp-negative-size":
        channel.sendall(b"C0644 -5 file\n")
    elif case == "scp-overflowing-size":
        channel.sendall(b"C0644 99999999999999999999999 file\n")
    elif case == "scp-absurd-size":
        # 16 EiB announced, a few bytes sent, then the end.
        channel.sendall(b"C0644 18446744073709551615 file\n")
        read_exact(channel, 1)
        channel.sendall(content(0, 4096))
        return finish(channel, 0)
    elif case == "scp-endless-error":
        # An error message that never ends its line.
        channel.sendall(b"\x01")
        chunk = b"E" * (1 << 20)
        for _ in range(SCP_ERROR_BYTES // len(chunk)):
            channel.sendall(chunk)
        return finish(channel, 1)
    elif case == "scp-escaping-name":
        channel.sendall(b"C0644 5 ../../escaped\n")
    elif case == "scp-missing-ack":
        channel.sendall(b"C0644 5 file\n")
        read_exact(channel, 1)
        channel.sendall(content(0, 5))
        # No acknowledgement after the data: the end of the stream instead.
        return finish(channel, 0)
    elif case == "scp-stall":
        channel.sendall(b"C0644 1048576 file\n")
        read_exact(channel, 1)
        channel.sendall(content(0, 1000))
        freeze()
        return None
    else:
        channel.sendall(b"C0644 5 file\n")
    if read_exact(channel, 1) != b"\0":
        return finish(channel, 1)
    channel.sendall(content(0, 5) + b"\0")
    read_exact(channel, 1)
    return finish(channel, 0)


def scp_upload(case, channel):
    """The receiving side of `scp -t`."""
    if case == "scp-missing-ack":
        # Never says it is ready: hangs up instead.
        return finish(channel, 1)
    channel.sendall(b"\0")
    header = b""
    while not header.endswith(b"\n"):
        part = channel.recv(1)
        if not part:
            return finish(channel, 1)
        header += part
    channel.sendall(b"\0")
    size = int(header.split(b" ")[1])
    if case == "scp-stall":
        read_exact(channel, 1000)
        freeze()
        return None
    read_exact(channel, size + 1)
    if case == "scp-no-final-ack":
        return finish(channel, 1)
    channel.sendall(b"\0")
    return finish(channel, 0)


def tar_stream(outside):
    """An archive that tries to write outside the folder it is unpacked in."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as archive:

        def add(name, kind=tarfile.REGTYPE, link="", data=b""):
            info = tarfile.TarInfo(name)
            info.type = kind
            info.linkname = link
            info.mode = 0o644 if kind == tarfile.REGTYPE else 0o777
            info.size = len(data) if kind == tarfile.REGTYPE else 0
            archive.addfile(info, io.BytesIO(data) if data else None)

        add("safe.txt", data=b"inside\n")
        add("../dotdot.txt", data=b"escaped\n")
        add("sub/../../dotdot-nested.txt", data=b"escaped\n")
        add(outside + "/absolute.txt", data=b"escaped\n")
        add("abs-link", tarfile.SYMTYPE, outside)
        add("abs-link/through-abs-link.txt", data=b"escaped\n")
        add("rel-link", tarfile.SYMTYPE, "../" * 12 + outside.lstrip("/"))
        add("rel-link/through-rel-link.txt", data=b"escaped\n")
        add("hard-link", tarfile.LNKTYPE, outside + "/victim.txt")
        add("hard-link-up", tarfile.LNKTYPE, "../victim.txt")
    return out.getvalue()


def foreign_owner_tar_stream():
    """A folder and a file that belong to a user and group of nobody here (12345)."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for name, kind, mode, data in (("folder", tarfile.DIRTYPE, 0o750, b""),
                                       ("folder/owned.txt", tarfile.REGTYPE, 0o640, b"owned\n")):
            info = tarfile.TarInfo(name)
            info.type = kind
            info.mode = mode
            info.uid = info.gid = 12345
            info.uname = info.gname = ""
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data) if data else None)
    return out.getvalue()


def exec_command(case, channel, command, outside):
    if command.startswith("scp -f"):
        return scp_download(case, channel)
    if command.startswith("scp -t"):
        return scp_upload(case, channel)
    if command.startswith("du "):
        channel.sendall(b"0\t.\n")
        return finish(channel, 0)
    if case == "exec-endless-output":
        # Whatever the command, output without end (as far as the client can tell).
        chunk = b"z" * (1 << 20)
        for _ in range(EXEC_BYTES // len(chunk)):
            channel.sendall(chunk)
        return finish(channel, 0)
    if case == "ls-one-long-line" and " ls " in " " + command:
        chunk = b"x" * (1 << 20)
        for _ in range(LS_BYTES // len(chunk)):
            channel.sendall(chunk)
        return finish(channel, 0)
    if case == "ls-stall" and " ls " in " " + command:
        # Two entries of a listing, then nothing more: frozen mid-output. The client closes the
        # command's input once the command has been granted; frozen before, it would never be.
        channel.recv(1)
        channel.sendall(b"total 8\n-rw-r--r-- 1 1000 1000 5 Jan  1 12:00 a\n-rw-r--r-- 1 1000 1000 5 Jan  1 12:00 b\n")
        freeze()
        return None
    if case == "tar-escape" and command.startswith("tar -cf"):
        channel.sendall(tar_stream(outside))
        return finish(channel, 0)
    if case == "tar-foreign-owner" and command.startswith("tar -cf"):
        channel.sendall(foreign_owner_tar_stream())
        return finish(channel, 0)
    channel.sendall_stderr(b"hostile: no such command\n")
    return finish(channel, 1)


def shell(case, channel):
    if case == "shell-no-newline":
        chunk = b"y" * (256 << 10)
        for _ in range(SHELL_BYTES // len(chunk)):
            channel.sendall(chunk)
        return finish(channel, 0)
    if case == "shell-stall":
        channel.sendall(b"prompt$ ")
        # Frozen once the user types, so that the shell has surely been granted first.
        channel.recv(1)
        freeze()
        return None
    channel.sendall(b"$ ")
    return finish(channel, 0)


class Server(paramiko.ServerInterface):
    def __init__(self, options, authorized):
        self.options = options
        self.authorized = authorized

    def get_allowed_auths(self, username):
        return "publickey"

    def check_auth_publickey(self, username, key):
        if key.get_base64() == self.authorized:
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        if kind == "session":
            return paramiko.OPEN_SUCCEEDED
        return paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    def check_channel_pty_request(self, channel, term, width, height, pixelwidth, pixelheight, modes):
        return True

    def check_channel_window_change_request(self, channel, width, height, pixelwidth, pixelheight):
        return True

    def check_channel_env_request(self, channel, name, value):
        return True

    def start(self, target, *args):
        threading.Thread(target=self.guarded, args=(target,) + args, daemon=True).start()
        return True

    @staticmethod
    def guarded(target, *args):
        try:
            target(*args)
        except (EOFError, OSError, paramiko.SSHException):
            pass

    def check_channel_subsystem_request(self, channel, name):
        if name != "sftp":
            return False
        return self.start(lambda: Sftp(self.options.case, channel).run())

    def check_channel_exec_request(self, channel, command):
        return self.start(exec_command, self.options.case, channel, command.decode(errors="replace"),
                          self.options.outside)

    def check_channel_shell_request(self, channel):
        return self.start(shell, self.options.case, channel)


def serve(connection, options, host_key, authorized):
    transport = paramiko.Transport(connection)
    transport.add_server_key(host_key)
    try:
        transport.start_server(server=Server(options, authorized))
    except (EOFError, OSError, paramiko.SSHException):
        return
    while transport.is_active():
        transport.join(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case")
    parser.add_argument("--authorized", required=True, help="the one public key let in")
    parser.add_argument("--host-key", required=True)
    parser.add_argument("--outside", default="/nonexistent", help="where the tar case aims its links")
    options = parser.parse_args()

    with open(options.authorized) as file:
        authorized = file.read().split()[1]
    host_key = paramiko.Ed25519Key.from_private_key_file(options.host_key)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        connection, _ = listener.accept()
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=serve, args=(connection, options, host_key, authorized), daemon=True).start()


if __name__ == "__main__":
    main()
