"""A scripted HTTPS server on 127.0.0.1 for the update checker's tests.

Arguments: certificate file, key file, work folder. It listens on an ephemeral port of
127.0.0.1 only and prints the port on the first line of its output. For every connection it
reads "reply.json" of the work folder (written by the test before the request), appends the
request line and headers to "requests.log" as one JSON line, and then acts on the reply's
mode:

  reply    send status, headers and body at once (the default)
  trickle  send the head, then the body in chunks of chunk_bytes, chunk_delay_ms apart
  stall    read the request and never answer
  silent   accept the connection and never start TLS

The body is the reply's "body" text, or the bytes of the file "body_file" names (sent in
blocks, never read whole). Content-Length is added unless the reply sets "announce_length"
to false; the body then ends when the connection closes (with a TLS close_notify).

It exits when its standard input closes, so it never outlives the test that started it.
"""

import json
import os
import socket
import ssl
import sys
import threading
import time

log_lock = threading.Lock()


def wait_for_close(sock):
    try:
        while sock.recv(4096):
            pass
    except OSError:
        pass


def read_head(tls):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = tls.recv(4096)
        if not chunk:
            return None
        data += chunk
    return data.split(b"\r\n\r\n", 1)[0].decode("latin-1")


def log_request(workdir, head):
    lines = head.split("\r\n")
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append([name, value.strip()])
    entry = json.dumps({"request_line": lines[0], "headers": headers})
    with log_lock:
        with open(os.path.join(workdir, "requests.log"), "a", encoding="utf-8") as f:
            f.write(entry + "\n")


def serve(ctx, conn, workdir):
    try:
        with open(os.path.join(workdir, "reply.json"), encoding="utf-8") as f:
            reply = json.load(f)
        mode = reply.get("mode", "reply")
        if mode == "silent":
            wait_for_close(conn)
            return
        tls = ctx.wrap_socket(conn, server_side=True)
        head = read_head(tls)
        if head is None:
            return
        log_request(workdir, head)
        if mode == "stall":
            wait_for_close(tls)
            return
        body_file = reply.get("body_file", "")
        if body_file:
            body_length = os.path.getsize(body_file)
        else:
            body = reply.get("body", "").encode("utf-8")
            body_length = len(body)
        out = "HTTP/1.1 %d %s\r\n" % (reply.get("status", 200), reply.get("reason", "OK"))
        names = set()
        for name, value in reply.get("headers", []):
            out += "%s: %s\r\n" % (name, value)
            names.add(name.lower())
        if "content-length" not in names and reply.get("announce_length", True):
            out += "Content-Length: %d\r\n" % body_length
        out += "Connection: close\r\n\r\n"
        tls.sendall(out.encode("latin-1"))
        if body_file:
            with open(body_file, "rb") as f:
                while True:
                    block = f.read(1 << 20)
                    if not block:
                        break
                    tls.sendall(block)
        elif mode == "trickle":
            step = max(1, int(reply.get("chunk_bytes", 1)))
            delay = reply.get("chunk_delay_ms", 0) / 1000.0
            for i in range(0, len(body), step):
                time.sleep(delay)
                tls.sendall(body[i:i + step])
        else:
            tls.sendall(body)
        if not reply.get("announce_length", True):
            tls.unwrap()
        tls.close()
    except (OSError, ssl.SSLError, ValueError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    cert, key, workdir = sys.argv[1:4]
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    ctx.set_alpn_protocols(["http/1.1"])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print(listener.getsockname()[1], flush=True)

    def exit_when_stdin_closes():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=exit_when_stdin_closes, daemon=True).start()
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(ctx, conn, workdir), daemon=True).start()


if __name__ == "__main__":
    main()
