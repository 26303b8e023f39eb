# Expected dumps of Visual FoxPro fixture tables from python3-dbfread, with
# what it does not decode (V lengths, null bits, _NullFlags) taken from bytes.
import sys, json, struct, base64, datetime, decimal
sys.path.insert(0, '/usr/lib/python3/dist-packages')
from dbfread import DBF
from dbfread.field_parser import FieldParser

class Parser(FieldParser):
    def parseV(self, field, data): return data
    def parseQ(self, field, data): return data
    def parseW(self, field, data): return self.parseG(field, data) if hasattr(self,'parseG') else data
    def parse0(self, field, data): return data
    def parseN(self, field, data):
        try: return FieldParser.parseN(self, field, data)
        except ValueError: return data.decode('cp437').strip(' ')
    parseF = parseN
    def parseD(self, field, data):
        try: return FieldParser.parseD(self, field, data)
        except ValueError: return data.decode('cp437').rstrip(' ')
    def parse7(self, field, data): return data.decode('cp437').rstrip(' ')

def fields_of(raw):
    out=[]; i=32
    while i+32 <= len(raw) and raw[i]!=0x0d:
        d=raw[i:i+32]; out.append((d[:11].split(b'\0')[0].decode('latin1'), chr(d[11]), d[16], d[18])); i+=32
    return out

def main(path, out):
    raw=open(path,'rb').read()
    hl,rl=struct.unpack('<HH',raw[8:10]+raw[10:12])
    fl=fields_of(raw)
    bits={}; b=0
    for name,t,ln,flags in fl:
        if flags & 1: continue
        lb=nb=None
        if t in 'VQ': lb=b; b+=1
        if flags & 2: nb=b; b+=1
        bits[name]=(lb,nb)
    offs={}; o=1
    for name,t,ln,flags in fl: offs[name]=(o,ln); o+=ln
    table=DBF(path, encoding='cp437', parserclass=Parser, load=True, ignore_missing_memofile=True, raw=False)
    nf=offs.get('_NullFlags')
    with open(out,'w') as w:
        recs=list(table.records)+list(table.deleted)
        # file order, with deletion marks from the bytes
        n=struct.unpack('<I',raw[4:8])[0]
        for r in range(n):
            rec=raw[hl+r*rl:hl+(r+1)*rl]
            if len(rec)<rl: break
        ordered=[]
        live=iter(table.records); dead=iter(table.deleted)
        for r in range(n):
            rec=raw[hl+r*rl:hl+(r+1)*rl]
            if len(rec)<rl or rec[0]==0x1a: break
            isdel = rec[0]==0x2a
            ordered.append((isdel, next(dead) if isdel else next(live), rec))
        for isdel,values,rec in ordered:
            flagbytes = rec[nf[0]:nf[0]+nf[1]] if nf else b''
            def bit(k): return k is not None and k < 8*len(flagbytes) and (flagbytes[k//8]>>(k%8))&1
            obj=[('_deleted', isdel)]
            for name,t,ln,flags in fl:
                if flags & 1: continue
                v=values[name]
                lb,nb=bits[name]
                if bit(nb): obj.append((name,None)); continue
                if t in 'VQ':
                    o,l=offs[name]; data=rec[o:o+l]
                    if bit(lb): data=data[:min(data[-1], l-1)]
                    v=data.decode('cp437').rstrip(' ') if t=='V' else data.decode('cp437')
                obj.append((name, conv(t, v, flags)))
            w.write('{'+', '.join(json.dumps(k)+': '+val(x) for k,x in obj)+'}\n')

def conv(t, v, flags):
    if v is None: return None
    if isinstance(v, bytes):
        if t in 'GWB' or (t=='M' and flags & 4):
            return base64.b64encode(v).decode() if v else None
        return v.decode('cp437')
    if isinstance(v,str): return v.rstrip(' ') if t not in 'M' else (v if v else None)
    if isinstance(v, datetime.datetime): return v.strftime('%Y-%m-%dT%H:%M:%S.')+'%03d'%(v.microsecond//1000)
    if isinstance(v, datetime.date): return v.strftime('%Y-%m-%d')
    return v

def val(x):
    if isinstance(x, decimal.Decimal): return str(x)
    if isinstance(x,bool): return 'true' if x else 'false'
    return json.dumps(x)

main(sys.argv[1], sys.argv[2])
