"""What the test servers share (standard library only): running until stopped, and the
answers of a misbehaving server.

The answers write to a BaseHTTPRequestHandler's connection until the answer is out or the
client goes, and leave the connection to be closed.
"""

import socket
import time


def serve(server):
    """Prints "PORT <n>" (the port the server listens on) and serves until Ctrl-C or
    SIGTERM; returns the exit status, 0."""
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


def hang_up(handler):
    """Closes the connection without answering."""
    handler.close_connection = True
    try:
        handler.connection.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


def send_trickled(handler, status, body, content_type, pause):
    """The whole answer, status line to body, one byte at a time with pause seconds
    between the bytes."""
    reason = handler.responses.get(status, ("",))[0]
    head = ("HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
            % (status, reason, content_type, len(body))).encode("latin-1")
    handler.close_connection = True
    data = head + body
    try:
        for i in range(len(data)):
            handler.wfile.write(data[i:i + 1])
            handler.wfile.flush()
            time.sleep(pause)
    except OSError:
        pass  # the client gave up


def send_endless(handler, content_type, pause=0.0):
    """Status 200 and a chunked body of 16 KiB chunks that never ends, with pause seconds
    between the chunks."""
    handler.close_connection = True
    chunk = b"4000\r\n" + b"x" * 0x4000 + b"\r\n"
    try:
        handler.send_response(200)
        handler.send_header("Content-Type", content_type)
        handler.send_header("Transfer-Encoding", "chunked")
        handler.end_headers()
        while True:
            handler.wfile.write(chunk)
            handler.wfile.flush()
            if pause > 0:
                time.sleep(pause)
    except OSError:
        pass  # the client gave up
