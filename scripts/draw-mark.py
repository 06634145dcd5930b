#!/usr/bin/env python3
# Usage: scripts/draw-mark.py OUT.png SIZE  (made src/ui/resources/CorvidaleMark.png and data/icons)
# Rasterises the Tessline mark (a blue rounded tile with a white display and stand) to PNG.
import zlib, struct, sys
def png(path, n, badge=False):
    rows=[]
    r=0.22*n
    for y in range(n):
        row=bytearray([0])
        for x in range(n):
            # rounded square coverage with 4x supersampling
            cov=0; white=0
            for sy in range(4):
                for sx in range(4):
                    px=x+(sx+.5)/4; py=y+(sy+.5)/4
                    dx=max(r-px,0,px-(n-r)); dy=max(r-py,0,py-(n-r))
                    if dx*dx+dy*dy<=r*r:
                        cov+=1
                        u=px/n; v=py/n
                        screen = 0.2<=u<=0.8 and 0.24<=v<=0.62
                        inner = 0.26<=u<=0.74 and 0.30<=v<=0.56
                        stand = (0.46<=u<=0.54 and 0.62<=v<=0.72) or (0.34<=u<=0.66 and 0.72<=v<=0.77)
                        if (screen and not inner) or stand: white+=1
                        elif inner and badge and abs(u-0.5)<0.05 and v<0.5: white+=1
                        elif inner and badge and 0.5-0.12< u <0.5+0.12 and 0.42<v<0.52 and abs(u-0.5) < (0.52-v)*1.2: white+=1
            t=(x/n+(1-y/n))/2
            br=int(255*(0.10+(0.14-0.10)*t)); bg=int(255*(0.19+(0.29-0.19)*t)); bb=int(255*(0.49+(0.87-0.49)*t))
            a=cov/16
            if cov:
                w=white/cov
                R=int(br*(1-w)+255*w); G=int(bg*(1-w)+255*w); B=int(bb*(1-w)+255*w)
            else: R=G=B=0
            row+=bytes([R,G,B,int(255*a)])
        rows.append(bytes(row))
    raw=b''.join(rows)
    def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d)&0xffffffff)
    data=b'\x89PNG\r\n\x1a\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',n,n,8,6,0,0,0))+chunk(b'IDAT',zlib.compress(raw,9))+chunk(b'IEND',b'')
    open(path,'wb').write(data)
png(sys.argv[1], int(sys.argv[2]), len(sys.argv)>3)
