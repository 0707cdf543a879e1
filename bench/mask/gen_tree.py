#!/usr/bin/env python3
"""Writes a collected tree of about MB megabytes: system logs, command outputs
and configuration files of a server "web01.corp.example.com" (with the
folder "sos_logs" and the file "hostname" that sos clean needs), and the list
of original values that must not be left after masking (values.txt, beside
the tree).

    gen_tree.py TREE MB
"""
import os
import random
import sys

tree, mb = sys.argv[1], int(sys.argv[2])
rnd = random.Random(22)
os.makedirs(os.path.join(tree, "sos_logs"), exist_ok=True)
for d in ("var/log", "sos_commands/networking", "sos_commands/host", "etc/app", "home/alice"):
    os.makedirs(os.path.join(tree, d), exist_ok=True)
# sos clean reads the host name from sos_commands/host/hostname ("hostname"
# at the top is where a report keeps it too).
for name in ("hostname", "sos_commands/host/hostname"):
    with open(os.path.join(tree, name), "w") as f:
        f.write("web01.corp.example.com\n")

hosts = ["web01", "web01.corp.example.com", "db7.corp.example.com", "ip-10-20-30-41",
         "dhcp-192-168-0-66", "mail.corp.example.com"]
users = ["alice", "bob"]
v4 = ["192.168.10.1", "192.168.10.10", "100.0.0.1", "10.20.30.41", "172.16.5.4", "8.8.4.4"]
v6 = ["2001:db8:5::1234:5678", "2001:db8:5:0:5054:ff:fe12:3456", "fd12:3456:789a::42"]
macs = ["52:54:00:12:34:56", "52:54:00:ab:cd:ef"]
secrets = ["hunter2", "s3cr3t-Pa55", "tok_8f7e6d5c"]
mails = ["jane.roe@corp.example.com", "ops@corp.example.com"]
with open(os.path.join(os.path.dirname(os.path.abspath(tree)), "values.txt"), "w") as f:
    for v in ["web01", "corp.example.com", "10-20-30-41", "192-168-0-66"] + users + v4 + v6 + macs + secrets + mails:
        f.write(v + "\n")

words = ("systemd started session kernel audit type user process service "
         "connection closed accepted failed reset timeout cron job finished "
         "starting stopping network interface link up down restart").split()


def line(i):
    k = rnd.randrange(12)
    t = "Dec 13 %02d:%02d:%02d web01 " % (i // 3600 % 24, i // 60 % 60, i % 60)
    w = " ".join(rnd.choice(words) for _ in range(rnd.randrange(4, 12)))
    if k == 0:
        return t + "sshd[%d]: Accepted password for %s from %s port %d ssh2" % (
            rnd.randrange(99999), rnd.choice(users), rnd.choice(v4), rnd.randrange(65536))
    if k == 1:
        return t + "dhclient: DHCPACK of %s from %s" % (rnd.choice(v4), rnd.choice(hosts))
    if k == 2:
        return t + "kernel: IPv6 %s on eth0 (%s) %s" % (rnd.choice(v6), rnd.choice(macs), w)
    if k == 3:
        return t + "postfix/smtp: to=<%s> relay=%s[%s] %s" % (
            rnd.choice(mails), rnd.choice(hosts), rnd.choice(v4), w)
    if k == 4:
        return t + "app: connect db password=%s host=%s" % (rnd.choice(secrets), rnd.choice(hosts))
    if k == 5:
        return t + "su: (to root) %s on pts/0 /home/%s" % (rnd.choice(users), rnd.choice(users))
    return t + "%s[%d]: %s" % (rnd.choice(words), rnd.randrange(99999), w)


target = mb * 1024 * 1024
written = 0
n = 0
i = 0
while written < target * 0.9:
    path = os.path.join(tree, "var/log", "messages-%d" % n)
    size = 0
    with open(path, "w") as f:
        while size < 1024 * 1024 and written + size < target * 0.9:
            s = line(i) + "\n"
            i += 1
            f.write(s)
            size += len(s)
    written += size
    n += 1

ipaddr = []
for k in range(200):
    ipaddr.append("%d: eth%d: <BROADCAST,MULTICAST,UP> mtu 1500\n"
                  "    link/ether %s brd ff:ff:ff:ff:ff:ff\n"
                  "    inet %s/24 brd 192.168.10.255 scope global eth%d\n"
                  "    inet6 %s/64 scope global\n    inet6 fe80::5054:ff:fe12:3456/64 scope link\n"
                  % (k, k, rnd.choice(macs), rnd.choice(v4), k, rnd.choice(v6)))
text = "".join(ipaddr)
k = 0
while written < target:
    with open(os.path.join(tree, "sos_commands/networking", "ip_-d_address_%d" % k), "w") as f:
        f.write(text)
    with open(os.path.join(tree, "etc/app", "app%d.conf" % k), "w") as f:
        f.write("[db]\nhost = db7.corp.example.com\nDB_PASSWORD: %s\npassword=%s\n"
                "admin = %s\nlisten = %s:8080\n" % (secrets[0], secrets[1], mails[0], v4[0]) * 40)
    written += len(text) + 40 * 120
    k += 1
with open(os.path.join(tree, "home/alice", ".bash_history"), "w") as f:
    f.write("ssh bob@db7.corp.example.com\nping 192.168.10.10\n" * 100)
