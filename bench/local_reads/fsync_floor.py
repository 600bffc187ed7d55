# A bare SQLite commit of one row at the full synchronous level in WAL mode,
# on the file system of the benchmark's replicas: the floor of a local write.
import sqlite3, time, os, statistics, sys
path = os.path.join(sys.argv[1], 'fsync-floor.sqlite3')
for f in (path, path + '-wal', path + '-shm'):
    if os.path.exists(f): os.remove(f)
db = sqlite3.connect(path, isolation_level=None)
db.execute('PRAGMA page_size=16384'); db.execute('PRAGMA journal_mode=WAL'); db.execute('PRAGMA synchronous=FULL')
db.execute('CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER)')
walls, cpus = [], []
for i in range(400):
    w0, c0 = time.perf_counter(), time.process_time()
    db.execute('BEGIN IMMEDIATE'); db.execute('INSERT INTO t VALUES (?, ?)', ('key-%d' % i, i)); db.execute('COMMIT')
    walls.append(time.perf_counter() - w0); cpus.append(time.process_time() - c0)
print('FULL commit of one row: wall median %.3f ms (p10 %.3f, p90 %.3f), cpu median %.3f ms' % (
    statistics.median(walls)*1e3, sorted(walls)[40]*1e3, sorted(walls)[360]*1e3, statistics.median(cpus)*1e3))
db.execute('PRAGMA synchronous=NORMAL')
walls=[]
for i in range(400, 800):
    w0 = time.perf_counter()
    db.execute('BEGIN IMMEDIATE'); db.execute('INSERT INTO t VALUES (?, ?)', ('key-%d' % i, i)); db.execute('COMMIT')
    walls.append(time.perf_counter() - w0)
print('NORMAL commit of one row: wall median %.3f ms' % (statistics.median(walls)*1e3))
