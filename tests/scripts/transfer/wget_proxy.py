#!/usr/bin/env python3
# wget through proxies: http_proxy to a real one (tinyproxy) in front of our HTTP
# server, ftp_proxy to a server that records the request it gets, -Y off, and which
# variables count (only the lowercase ones, each for its own scheme).
# label: script
import base64
import os

from _wget import SLOW, check, crashed, finish, read, run, scratch, write
import peers

tmp = scratch("proxy")
www = os.path.join(tmp, "www")
os.makedirs(www)
root = os.path.join(tmp, "ftproot")
os.makedirs(root)
write(os.path.join(root, "f.txt"), "by ftp\n")
log = os.path.join(tmp, "hlog")
plog = os.path.join(tmp, "plog")

try:
    with peers.HttpPeer(www, log=log, lifetime=120 * SLOW) as h, \
            peers.HttpPeer(www, log=plog, lifetime=120 * SLOW) as fake, \
            peers.FtpPeer(root, lifetime=120 * SLOW) as f:
        base = f"http://127.0.0.1:{h.port}"
        fake_proxy = f"http://127.0.0.1:{fake.port}"
        d = scratch("p")

        if peers.ProxyPeer.available():
            with peers.ProxyPeer(lifetime=60 * SLOW) as p:
                env = {"http_proxy": p.url()}
                r = run([base + "/plain"], d, env=env)
                check("tinyproxy: plain", r.returncode == 0 and read(os.path.join(d, "plain")) == b"hello plain\n"
                      and r.stdout == f"Connecting to 127.0.0.1[127.0.0.1]:{p.port}\n".encode(), r)
                check("tinyproxy saw the absolute URL", f"GET {base}/plain HTTP/1.1" in p.log_text(),
                      p.log_text()[-1000:])
                r = run(["-O", "-", base + "/chunked"], d, env=env)
                check("tinyproxy: chunked", r.returncode == 0 and r.stdout == b"hello chunked world\n", r)
                r = run(["-O", "-", base + "/redirect"], d, env=env)
                check("tinyproxy: redirect through the proxy", r.returncode == 0 and r.stdout == b"hello plain\n"
                      and f"GET {base}/plain HTTP/1.1" in p.log_text(), r)
                write(os.path.join(d, "range"), bytes(i % 251 for i in range(300)))
                r = run(["-c", base + "/range"], d, env=env)
                check("tinyproxy: -c", r.returncode == 0 and
                      read(os.path.join(d, "range")) == bytes(i % 251 for i in range(1000)), r)
                r = run(["-Y", "off", "-O", "-", base + "/plain"], d, env=env)
                check("-Y off goes direct", r.returncode == 0 and r.stdout == b"hello plain\n"
                      and r.stdout == b"hello plain\n", r)
                n = p.log_text().count("GET ")
                r = run(["--proxy", "off", "-q", "-O", "-", base + "/plain"], d, env=env)
                check("--proxy off: not through tinyproxy", r.returncode == 0 and p.log_text().count("GET ") == n)
        else:
            print("skip: tinyproxy is not installed, the recording proxy stands in")

        # The request line and the headers a proxy gets, from our recording server.
        ftp_url = f"ftp://127.0.0.1:{f.port}/f.txt"
        r = run(["-O", "-", ftp_url], d, env={"ftp_proxy": fake_proxy, "http_proxy": ""})
        check("ftp_proxy: GET ftp://", r.returncode == 0 and r.stdout == f"proxied {ftp_url}\n".encode(), r)
        hd = dict(fake.requests()[-1]["headers"])
        check("ftp_proxy: Host is the target", hd.get("Host") == f"127.0.0.1:{f.port}", hd)
        r = run(["-O", "-", "ftp://127.0.0.1/x/y"], d, env={"ftp_proxy": fake_proxy})
        check("ftp_proxy: default port 21 in the request line", r.stdout == b"proxied ftp://127.0.0.1:21/x/y\n"
              and dict(fake.requests()[-1]["headers"]).get("Host") == "127.0.0.1", r)
        r = run(["-O", "-", ftp_url], d, env={"http_proxy": fake_proxy})
        check("http_proxy does not serve ftp URLs", r.returncode == 0 and r.stdout == b"by ftp\n", r)
        r = run(["-O", "-", base + "/plain"], d, env={"ftp_proxy": fake_proxy})
        check("ftp_proxy does not serve http URLs", r.returncode == 0 and r.stdout == b"hello plain\n", r)
        r = run(["-O", "-", base + "/plain"], d, env={"HTTP_PROXY": fake_proxy})
        check("HTTP_PROXY is not looked at", r.returncode == 0 and r.stdout == b"hello plain\n", r)
        r = run(["-O", "-", base + "/plain"], d, env={"http_proxy": ""})
        check("an empty http_proxy is no proxy", r.returncode == 0 and r.stdout == b"hello plain\n", r)
        r = run(["-Y", "off", "-O", "-", ftp_url], d, env={"ftp_proxy": fake_proxy})
        check("-Y off: ftp direct", r.returncode == 0 and r.stdout == b"by ftp\n", r)
        # Without a proxy, a redirection to an ftp URL is fetched over FTP.
        r = run(["-O", "-", base + "/redirect-to?" + ftp_url], d)
        check("http redirect to ftp, no proxy", r.returncode == 0 and r.stdout == b"by ftp\n", r)

        # Credentials: the target's as Authorization, the proxy's as Proxy-Authorization.
        r = run(["-O", "-", "http://tu:tp@target.zw.invalid:8080/doc"], d,
                env={"http_proxy": f"http://pu:pp@127.0.0.1:{fake.port}"})
        hd = dict(fake.requests()[-1]["headers"])
        check("proxy: both credentials", r.returncode == 0 and
              r.stdout == b"proxied http://target.zw.invalid:8080/doc\n" and
              hd.get("Authorization") == "Basic " + base64.b64encode(b"tu:tp").decode() and
              hd.get("Proxy-Authorization") == "Basic " + base64.b64encode(b"pu:pp").decode(), (r, hd))
        # An IPv6 literal goes to the proxy in brackets.
        r = run(["-O", "-", "http://[2001:db8::1]:8080/v6"], d, env={"http_proxy": fake_proxy})
        hd = dict(fake.requests()[-1]["headers"])
        check("proxy: IPv6 literal", r.returncode == 0 and r.stdout == b"proxied http://[2001:db8::1]:8080/v6\n"
              and hd.get("Host") == "[2001:db8::1]:8080", (r, hd))
        r = run(["-O", "-", base + "/plain"], d, env={"http_proxy": "gopher://127.0.0.1/"})
        check("a proxy that is no URL", r.returncode == 1 and
              r.stderr == b"wget: not an http or ftp url: gopher://127.0.0.1/\n", r)
except BaseException:
    crashed()
finally:
    finish()
