#!/usr/bin/python3
"""An SMB2 client that takes byte-range locks on a share as a BBS node on a
DOS workstation would, for the Samba test (tests/tools/SambaShareTest.cpp).
It runs on Debian's python3-impacket, through /usr/bin/python3.

    smb_client.py PORT SHARE

connects to 127.0.0.1:PORT as a guest, opens SHARE, prints "ready" and then
answers one line for each command line on standard input:

    open PATH                file PATH of the share opened for reading and
                             writing, shared every way: "ok"
    lock OFFSET LENGTH       an exclusive lock on the open file, refused at
                             once when another holds a part of the region:
                             "granted", or "refused 0xSTATUS"
    unlock OFFSET LENGTH     "ok", or "error 0xSTATUS"
    probe OFFSET LENGTH S    lock, and unlock at once when granted, every
                             20 ms, until a lock is refused or S seconds
                             have passed: "refused after N tries" or
                             "granted N times"
    quit                     closes everything; the program ends

A command that fails otherwise answers "error TEXT". Exit 0 after quit or
the end of standard input; 2 when the share cannot be reached ("error
TEXT"); 3 when impacket cannot be imported ("no impacket").

impacket 0.10's SMB3.lock joins the lock elements with str(), which on
Python 3 sends their text instead of their bytes: the request is built here
from the same structures (smb3structs.SMB2Lock, SMB2_LOCK_ELEMENT).
"""
import sys
import time

try:
    from impacket import smb3structs as s3
    from impacket.smbconnection import SMBConnection
except ImportError:
    print("no impacket", flush=True)
    sys.exit(3)

EXCLUSIVE_NOW = s3.SMB2_LOCKFLAG_EXCLUSIVE_LOCK | s3.SMB2_LOCKFLAG_FAIL_IMMEDIATELY
STATUS_SUCCESS = 0


def lock_request(conn, tree, fid, offset, length, flags):
    """One SMB2 LOCK request of one element; the answer's status."""
    smb = conn.getSMBServer()
    packet = smb.SMB_PACKET()
    packet["Command"] = s3.SMB2_LOCK
    packet["TreeID"] = tree
    request = s3.SMB2Lock()
    request["FileID"] = fid
    request["LockCount"] = 1
    request["LockSequence"] = 0
    element = s3.SMB2_LOCK_ELEMENT()
    element["Offset"] = offset
    element["Length"] = length
    element["Flags"] = flags
    request["Locks"] = element.getData()
    packet["Data"] = request
    answer = smb.recvSMB(smb.sendSMB(packet))
    return answer["Status"]


def main():
    port, share = int(sys.argv[1]), sys.argv[2]
    try:
        conn = SMBConnection("VELLOXTEST", "127.0.0.1", sess_port=port, timeout=30)
        conn.login("", "")
        tree = conn.connectTree(share)
    except Exception as e:  # every failure to reach the share is told alike
        print("error " + " ".join(str(e).split()), flush=True)
        return 2
    print("ready", flush=True)
    fid = None
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        command, args = words[0], words[1:]
        try:
            if command == "quit":
                break
            if command == "open":
                fid = conn.openFile(tree, args[0], desiredAccess=s3.FILE_READ_DATA | s3.FILE_WRITE_DATA,
                                    shareMode=s3.FILE_SHARE_READ | s3.FILE_SHARE_WRITE | s3.FILE_SHARE_DELETE)
                reply = "ok"
            elif command == "lock":
                status = lock_request(conn, tree, fid, int(args[0]), int(args[1]), EXCLUSIVE_NOW)
                reply = "granted" if status == STATUS_SUCCESS else "refused 0x%08X" % status
            elif command == "unlock":
                status = lock_request(conn, tree, fid, int(args[0]), int(args[1]), s3.SMB2_LOCKFLAG_UNLOCK)
                reply = "ok" if status == STATUS_SUCCESS else "error 0x%08X" % status
            elif command == "probe":
                offset, length, until = int(args[0]), int(args[1]), time.monotonic() + float(args[2])
                tries = 0
                reply = None
                while reply is None:
                    tries += 1
                    status = lock_request(conn, tree, fid, offset, length, EXCLUSIVE_NOW)
                    if status != STATUS_SUCCESS:
                        reply = "refused after %d tries" % tries
                        break
                    unlocked = lock_request(conn, tree, fid, offset, length, s3.SMB2_LOCKFLAG_UNLOCK)
                    if unlocked != STATUS_SUCCESS:
                        reply = "error 0x%08X" % unlocked
                    elif time.monotonic() >= until:
                        reply = "granted %d times" % tries
                    else:
                        time.sleep(0.02)
            else:
                reply = "error unknown command " + command
        except Exception as e:  # told to the test, which fails on it
            reply = "error " + " ".join(str(e).split())
        print(reply, flush=True)
    try:
        if fid is not None:
            conn.closeFile(tree, fid)
        conn.disconnectTree(tree)
        conn.logoff()
    except Exception:
        pass  # the server may be gone already; nothing is left to release
    return 0


if __name__ == "__main__":
    sys.exit(main())
